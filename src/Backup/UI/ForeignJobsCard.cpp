/*
 * Shows a titled list of scheduled jobs, with a removal button on those that don't come from a
 * crontab. The constructor builds the fixed heading and an empty row layout, then setJobs fills
 * it; later calls replace all rows if the list differs. The card removes no job itself: a click
 * passes the job to the callback, and the rows stay until setJobs gets a new list.
 */
#include "Backup/UI/ForeignJobsCard.h"

#include "Backup/UI/BackupSurface.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>

ForeignJobsCard::ForeignJobsCard(const std::vector<ForeignScheduledJob>& jobs,
                                 std::function<void(const ForeignScheduledJob&)> onRemove, QWidget* parent)
    : BackupSurface(BackupSurface::card(), parent)
    , m_onRemove(std::move(onRemove))
{
    setObjectName(QStringLiteral("foreignJobsCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);
    column->addWidget(BackupViews::text(QStringLiteral("Other Scheduled Jobs"), BackupViews::font(15, QFont::DemiBold),
                                        QORTheme::textPrimary()));
    column->addWidget(BackupViews::text(
        QStringLiteral("Not set up by this app, but they back up with one of its saved sign-ins. Removing a backup or "
                       "unlinking an account here does not stop them unless you say so."),
        BackupViews::caption(), QORTheme::textSecondary(), true));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    column->addLayout(m_rows);
    // Comes last because it adds its rows to m_rows.
    setJobs(jobs);
}

QString ForeignJobsCard::detailLine(const ForeignScheduledJob& job)
{
    // A summary of "Daily" with remotes a and b gives "Daily · uses a, b".
    QString line = job.summary() + QStringLiteral(" \u00B7 uses ") + job.remoteNames.join(QStringLiteral(", "));
    if (job.fromCrontab)
        line += QStringLiteral(" \u00B7 in your crontab (crontab -e to change it)");
    return line;
}

void ForeignJobsCard::setJobs(const std::vector<ForeignScheduledJob>& jobs)
{
    // An equal list leaves the rows alone, so a repeated scan costs no rebuild. m_built lets the
    // first call through even when the list is empty and so equals the initial m_jobs.
    if (m_built && jobs == m_jobs)
        return;
    m_built = true;
    m_jobs = jobs;
    // Few rows that change only after a scan or a removal: rebuilt then,
    // through deleteLater so a row's own button is never deleted under it.
    for (QWidget* row : std::as_const(m_rowWidgets)) {
        // Hidden at once, because deleteLater waits for the event loop and the old rows would
        // until then show beside the new ones.
        row->hide();
        row->deleteLater();
    }
    m_rowWidgets.clear();
    for (const ForeignScheduledJob& job : m_jobs) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(BackupViews::text(job.label, BackupViews::font(13, QFont::DemiBold), QORTheme::textPrimary(),
                                           true, true));
        texts->addWidget(BackupViews::text(detailLine(job), BackupViews::caption(), QORTheme::textSecondary(), true));
        line->addLayout(texts, 1);
        // A crontab line is the user's own file to edit; it is only shown.
        if (job.fromCrontab) {
            m_rows->addWidget(row);
            m_rowWidgets << row;
            continue;
        }
        auto* remove = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Remove\u2026"));
        remove->setFixedHeight(32);
        // The job is captured by value: m_jobs may be replaced while the button still exists, and
        // a reference into it would then dangle.
        connect(remove, &QPushButton::clicked, this, [this, job] {
            if (m_onRemove)
                m_onRemove(job);
        });
        line->addWidget(remove, 0, Qt::AlignTop);
        m_rows->addWidget(row);
        m_rowWidgets << row;
    }
}
