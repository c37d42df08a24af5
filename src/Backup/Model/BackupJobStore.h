#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupOutcome.h"
#include "Backup/Model/BackupStoredRecords.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <optional>
#include <vector>

namespace os {
class UserDefaults;
}

// The backup jobs, each job's last outcome and last scan expectation. Reads
// the user defaults when made; every change first takes in what another
// process stored since (the command line deleting a job), then writes the
// whole collection.
class BackupJobStore : public QObject {
    Q_OBJECT
public:
    struct Health {
        enum class Kind { behind, failed, needsAccess, neverRun, healthy };
        Kind kind = Kind::neverRun;
        QString message; // the sentence for behind, failed and needsAccess
        bool operator==(const Health&) const = default;
    };

    explicit BackupJobStore(os::UserDefaults& defaults, QObject* parent = nullptr);
    // With `writesInBackground`, changes go to the file through the
    // defaults' background writer from the start, moving a legacy job
    // included: the window never waits on the file's lock or the disk (the
    // command line writes before it goes on). A write that fails is told by
    // writeFailed.
    BackupJobStore(os::UserDefaults& defaults, bool writesInBackground, QObject* parent = nullptr);
    void setWritesInBackground(bool on) { m_writesInBackground = on; }
    // The process-wide store over the application's user defaults.
    static BackupJobStore& shared();

    const std::vector<BackupJob>& jobs() const { return m_jobs; }
    const QHash<QUuid, BackupOutcome>& outcomes() const { return m_outcomes; }
    const QHash<QUuid, BackupExpectation>& expectations() const { return m_expectations; }

    std::optional<BackupJob> job(const QUuid& id) const;
    // Why the stored job list could not be read when this store was made,
    // in a sentence that says where a copy was kept; nothing when it was read.
    std::optional<QString> unreadableJobList() const;
    // The file the collections are kept in.
    QString filePath() const;
    // Each change returns whether it reached the defaults file; the change
    // holds in memory either way, and a failure is written to the backup log.
    bool save(const BackupJob& job);
    bool remove(const QUuid& jobID);
    bool setExpectation(const BackupExpectation& expectation, const QUuid& jobID);
    bool recordOutcome(const BackupOutcome& outcome, const QUuid& jobID);

    Health health(const BackupJob& job) const { return health(job, QDateTime::currentDateTimeUtc()); }
    Health health(const BackupJob& job, const QDateTime& now) const;

    // "4 days ago": the relative phrase the health sentence uses.
    static QString relativePhrase(const QDateTime& date, const QDateTime& now);

    static inline const QString jobsKey = QStringLiteral("qorBackupJobs");
    static inline const QString outcomesKey = QStringLiteral("qorBackupOutcomes");
    static inline const QString expectationsKey = QStringLiteral("qorBackupExpectations");
    static inline const QString legacyJobKey = QStringLiteral("qorBackupJob");
    static inline const QString legacyLastRunKey = QStringLiteral("qorBackupLastRun");

Q_SIGNALS:
    void jobsChanged();
    void outcomesChanged();
    void expectationsChanged();
    // A change made in the background did not reach the file.
    void writeFailed(const QString& sentence);

private:
    bool persistJobs();
    bool persistOutcomes();
    bool persistExpectations();
    bool persistAll();
    bool persist(BackupStoredRecords& record, const os::json::Json& value);
    void migrateLegacyJob();
    void takeInJobsChangedOnDisk();
    void takeInOutcomesChangedOnDisk();
    void takeInExpectationsChangedOnDisk();

    os::UserDefaults& m_defaults;
    BackupStoredRecords m_jobsRecord;
    BackupStoredRecords m_outcomesRecord;
    BackupStoredRecords m_expectationsRecord;
    std::vector<BackupJob> m_jobs;
    // The stored job list as this store last read or wrote it.
    std::optional<QByteArray> m_jobsBytes;
    QHash<QUuid, BackupOutcome> m_outcomes;
    QHash<QUuid, BackupExpectation> m_expectations;
    // The stored maps as this store last read or wrote them.
    std::optional<QByteArray> m_outcomesBytes;
    std::optional<QByteArray> m_expectationsBytes;
    bool m_writesInBackground = false;
    // The copy of a settings file that could not be read, as the defaults kept it.
    std::optional<QString> m_unreadableSettingsCopy;
};
