#include "System/UI/DrivesView.h"
#include "App/Format/QORFormat.h"

#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPageMetrics.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QLocale>
#include <QStorageInfo>
#include <QVBoxLayout>

DrivesView::DrivesView(QWidget* parent) : QWidget(parent)
{
    auto* column = qorHeaderedScrollingPage(this, QStringLiteral("Drives"),
                                            QStringLiteral("The volumes mounted on this computer."),
                                            QStringLiteral("externaldrive"));
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || volume.bytesTotal() <= 0)
            continue;
        const QString name = volume.displayName().isEmpty() ? volume.rootPath() : volume.displayName();
        auto* card = new QORCard(name, QStringLiteral("internaldrive"));
        card->body()->addWidget(new QORLabel(
            QStringLiteral("%1 free of %2 \u00B7 %3 \u00B7 %4")
                .arg(QORFormat::bytes(volume.bytesAvailable()), QORFormat::bytes(volume.bytesTotal()),
                     QString::fromUtf8(volume.fileSystemType()), volume.rootPath()),
            QORType::body(), QORTheme::textSecondary()));
        column->addWidget(card);
    }
    column->addStretch(1);
}
