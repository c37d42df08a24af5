#pragma once
#include "Backup/Runs/ForeignScheduledJob.h"
#include "Backup/UI/BackupSurface.h"

#include <functional>
#include <vector>

class QVBoxLayout;

// "Other Scheduled Jobs": the scheduled rclone jobs not set up by this app
// that use one of its saved sign-ins, each with a Remove… button. Rows are
// kept by the job's unit file and updated in place.
class ForeignJobsCard : public BackupSurface {
    Q_OBJECT
public:
    ForeignJobsCard(const std::vector<ForeignScheduledJob>& jobs, std::function<void(const ForeignScheduledJob&)> onRemove,
                    QWidget* parent = nullptr);
    void setJobs(const std::vector<ForeignScheduledJob>& jobs);
    const std::vector<ForeignScheduledJob>& jobs() const { return m_jobs; }

    // "<summary> · uses a, b"; crontab lines also say where they live.
    static QString detailLine(const ForeignScheduledJob& job);

private:
    std::vector<ForeignScheduledJob> m_jobs;
    bool m_built = false;
    std::function<void(const ForeignScheduledJob&)> m_onRemove;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
};
