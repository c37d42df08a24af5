#pragma once
#include "Backup/Sources/BackupScan.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

// Runs one scan of a source off the GUI thread for a page: progress every
// 2000 files, Cancel, and a watchdog that gives up on a walk that has not
// read a single entry for a while (a source on a mount that stopped answering).
class BackupScanRunner : public QObject {
    Q_OBJECT
public:
    explicit BackupScanRunner(QObject* parent = nullptr);
    ~BackupScanRunner() override;

    // Starts a scan, dropping one under way.
    void start(const QString& root, const QStringList& includedSubpaths, const QStringList& rules);
    // The same, with rules made on the scan's worker first (they may read the
    // skip list file).
    void startMakingRules(const QString& root, const QStringList& includedSubpaths,
                          std::function<QStringList()> rules);
    // Stops the walk; its result is dropped.
    void cancel();
    bool isRunning() const { return m_run != nullptr; }

    void setStallLimit(int milliseconds) { m_stallLimit = milliseconds; }

Q_SIGNALS:
    void progress(qint64 counted);
    void finished(const BackupScan& scan);
    // Nothing was read for the stall limit; the walk is abandoned.
    void stalled();

private:
    struct Run {
        std::stop_source stop;
        std::atomic<qint64> visited {0};
        std::atomic<qint64> reported {0};
    };
    void watch();

    std::shared_ptr<Run> m_run;
    QTimer m_watchdog;
    qint64 m_lastVisited = -1;
    qint64 m_lastReported = 0;
    qint64 m_quietFor = 0;
    int m_stallLimit = 60'000;
};
