#include "System/UI/SystemView.h"
#include "App/Format/QORFormat.h"

#include "OS/Paths.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPageMetrics.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "System/StorageSnapshot.h"
#include "System/TelemetryHub.h"

#include <QGridLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace {

QORLabel* addReading(QGridLayout* grid, int row, const QString& name)
{
    grid->addWidget(new QORLabel(name, QORType::body(), QORTheme::textSecondary()), row, 0);
    auto* value = new QORLabel({}, QORType::metric(15, QFont::DemiBold), QORTheme::textPrimary());
    grid->addWidget(value, row, 1, Qt::AlignRight);
    return value;
}

} // namespace

SystemView::SystemView(TelemetryHub& telemetry, QWidget* parent) : QWidget(parent)
{
    auto* column = qorHeaderedScrollingPage(this, QStringLiteral("System"),
                                            QStringLiteral("Live readings of this computer, every two seconds."),
                                            QStringLiteral("gauge"));

    auto* readings = new QORCard(QStringLiteral("Live readings"), QStringLiteral("waveform.path.ecg"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    m_cpu = addReading(grid, 0, QStringLiteral("Processor"));
    m_memory = addReading(grid, 1, QStringLiteral("Memory in use"));
    m_download = addReading(grid, 2, QStringLiteral("Download"));
    m_upload = addReading(grid, 3, QStringLiteral("Upload"));
    readings->body()->addLayout(grid);
    column->addWidget(readings);

    auto* storage = new QORCard(QStringLiteral("Storage"), QStringLiteral("internaldrive"));
    m_storage = new QORLabel({}, QORType::body(), QORTheme::textPrimary());
    storage->body()->addWidget(m_storage);
    column->addWidget(storage);
    column->addStretch(1);


    applySnapshot(telemetry.snapshot());
    connect(&telemetry, &TelemetryHub::snapshotChanged, this, &SystemView::applySnapshot);
}

void SystemView::applySnapshot(const TelemetrySnapshot& s)
{
    m_cpu->setText(TelemetrySnapshot::percentText(s.cpuUsage));
    m_memory->setText(QStringLiteral("%1 / %2 GB")
                          .arg(TelemetrySnapshot::gigabytesText(s.ramUsedBytes),
                               TelemetrySnapshot::gigabytesText(s.ramTotalBytes)));
    m_download->setText(TelemetrySnapshot::rateText(s.downloadBytesPerSecond));
    m_upload->setText(TelemetrySnapshot::rateText(s.uploadBytesPerSecond));
}

void SystemView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    readStorage();
}

void SystemView::readStorage()
{
    const auto snapshot = StorageSnapshot::read(os::Paths::home());
    if (!snapshot) {
        m_storage->setText(QStringLiteral("Reading volume capacity\u2026"));
        return;
    }
    m_storage->setText(QStringLiteral("%1 free of %2 on the volume that holds your home folder.")
                           .arg(QORFormat::bytes(snapshot->freeBytes), QORFormat::bytes(snapshot->totalBytes)));
}
