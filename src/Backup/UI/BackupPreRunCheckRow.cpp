/*
 * Shows a spinner, a caption and a Cancel button in one line while a check is running. It does no
 * checking of its own: a click only runs the stored action.
 */
#include "Backup/UI/BackupPreRunCheckRow.h"

#include "Backup/UI/BackupSurface.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>

BackupPreRunCheckRow::BackupPreRunCheckRow(std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_onCancel(std::move(onCancel))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BusySpinner(12));
    row->addWidget(BackupViews::text(QStringLiteral("Checking disk access\u2026"), BackupViews::caption(),
                                     QORTheme::textSecondary()));
    m_cancel = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Looked up at click time, so an action set later through setOnCancel counts; with none,
        // the click does nothing.
        if (m_onCancel)
            m_onCancel();
    });
    row->addWidget(m_cancel);
    row->addStretch();
}
