#pragma once
#include "Backup/Sources/BackupAccessProbe.h"
#include "Backup/Sources/BackupAccessState.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct BackupJob;
struct BackupOutcome;

// For every backup job, the latest answer to whether its source folder can
// be read. Checks only when asked, one probe per job at a time.
class BackupAccessMonitor : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<QFuture<BackupAccessProbe::Result>(const QString& sourcePath)>;

    struct Source {
        QUuid jobID;
        QString sourcePath;
    };

    explicit BackupAccessMonitor(Probe probe = defaultProbe(), QObject* parent = nullptr);
    static BackupAccessMonitor& shared();
    // The bash probe with the application's limit and reader.
    static Probe defaultProbe();

    const QHash<QUuid, BackupAccessState>& states() const { return m_states; }
    // The stored state unless unknown; else "needs your OK" after a run that
    // recorded that access was needed; else unknown.
    BackupAccessState state(const QUuid& jobID, bool lastOutcomeNeedsAccess) const;
    BackupAccessState state(const BackupJob& job, const std::optional<BackupOutcome>& lastOutcome) const;

    // Checks that the folder is there, then probes it. A check of a job whose
    // check is under way waits for that one.
    QFuture<BackupAccessState> check(const QUuid& jobID, const QString& sourcePath);
    // One job after another, never two at once.
    QFuture<void> checkAll(const QList<Source>& sources);
    QFuture<BackupAccessState> check(const BackupJob& job);
    QFuture<void> checkAll(const std::vector<BackupJob>& jobs);

    // How long the test that the folder exists may take.
    void setFolderCheckLimit(int milliseconds) { m_folderCheckLimit = milliseconds; }

Q_SIGNALS:
    void stateChanged(const QUuid& jobID, const BackupAccessState& state);

private:
    void setState(const QUuid& jobID, const BackupAccessState& state);
    void checkFrom(std::shared_ptr<QList<Source>> sources, qsizetype index, std::shared_ptr<QPromise<void>> done);

    Probe m_probe;
    int m_folderCheckLimit = 15'000;
    QHash<QUuid, BackupAccessState> m_states;
    QHash<QUuid, QFuture<BackupAccessState>> m_inFlight;
};
