#pragma once
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ForeignScheduledJob.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

// A pending offer to remove some of the other scheduled rclone jobs: the
// page or editor makes the offer, shows a confirmation while isOffering() is
// true, and then removes them or keeps them. The report gathers what was
// done over the latest offers, for the page's report card.
//
// Lives on the GUI thread. remove() hands the blocking systemctl work to the
// thread pool; removingChanged() and reportChanged() follow when it ends.
class ForeignJobRemovalController : public QObject {
    Q_OBJECT
public:
    explicit ForeignJobRemovalController(BackupScheduler& scheduler, QObject* parent = nullptr);

    const std::vector<ForeignScheduledJob>& pending() const { return m_pending; }
    bool isOffering() const { return m_isOffering; }
    const std::optional<BackupScheduler::RemovalReport>& report() const { return m_report; }
    const QString& context() const { return m_context; }
    BackupScheduler& scheduler() const { return m_scheduler; }
    bool isRemoving() const { return m_removing; }

    // The confirmation's presentation flag: only false is taken (closing
    // the confirmation); only offer() raises it.
    void setOffering(bool offering);

    void offer(const std::vector<ForeignScheduledJob>& jobs, const QString& context,
               const std::optional<BackupScheduler::RemovalReport>& report = std::nullopt);
    void remove();
    void leaveInPlace();
    void merge(const BackupScheduler::RemovalReport& report);
    // The report card's "Dismiss".
    void clearReport();

    // The confirmation's texts for the pending jobs.
    QString confirmationTitle() const;
    QString confirmationMessage(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

Q_SIGNALS:
    void pendingChanged();
    void isOfferingChanged();
    void reportChanged();
    void removingChanged();

private:
    void setPending(std::vector<ForeignScheduledJob> jobs);
    void setReport(std::optional<BackupScheduler::RemovalReport> report);

    BackupScheduler& m_scheduler;
    std::vector<ForeignScheduledJob> m_pending;
    bool m_isOffering = false;
    std::optional<BackupScheduler::RemovalReport> m_report;
    QString m_context;
    bool m_removing = false;
};
