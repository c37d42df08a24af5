#pragma once
#include <QObject>
#include <QString>

struct BackupJob;

// What the tray icon needs of the in-app backup run service: its state and
// progress, starting or queueing a job, and stopping everything. The run
// service implements it; until one is set the tray shows the store's summary.
class BackupRunControl : public QObject {
    Q_OBJECT
public:
    struct RunState {
        enum class Kind { idle, running, finished, failed };
        Kind kind = Kind::idle;
        int transferredFiles = 0; // finished
        QString message;          // failed
        bool operator==(const RunState&) const = default;
    };
    struct Progress {
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
    };
    struct StartResult {
        enum class Kind { started, queued, alreadyRunningOrQueued, failed };
        Kind kind = Kind::started;
        QString message; // why the run was not started
    };

    using QObject::QObject;

    virtual RunState runState() const = 0;
    virtual Progress progress() const = 0;
    virtual StartResult startOrQueue(const BackupJob& job) = 0;
    // Empties the queue and ends the running run; the state becomes idle.
    virtual void cancelAll() = 0;

Q_SIGNALS:
    void changed();
};
