/*
 * Hands a walk to a worker and follows it through a shared Run, which holds the stop request and
 * two atomic counters. A timer reads those counters to emit progress and to notice a walk that has
 * gone quiet. `m_run` names the current scan: clearing or replacing it is what turns an older
 * walk's result away.
 */
#include "Backup/Sources/BackupScanRunner.h"

#include "Backup/Sources/BackupSourceIO.h"

namespace {
constexpr int kWatchInterval = 200;
}

BackupScanRunner::BackupScanRunner(QObject* parent) : QObject(parent)
{
    m_watchdog.setInterval(kWatchInterval);
    connect(&m_watchdog, &QTimer::timeout, this, &BackupScanRunner::watch);
}

BackupScanRunner::~BackupScanRunner()
{
    cancel();
}

void BackupScanRunner::start(const QString& root, const QStringList& includedSubpaths, const QStringList& rules)
{
    startMakingRules(root, includedSubpaths, [rules] { return rules; });
}

void BackupScanRunner::startMakingRules(const QString& root, const QStringList& includedSubpaths,
                                        std::function<QStringList()> rules)
{
    cancel();
    auto run = std::make_shared<Run>();
    m_run = run;
    // Differs from the counter's starting 0, so the first tick counts as movement and the quiet
    // time starts from there.
    m_lastVisited = -1;
    m_quietFor = 0;
    m_watchdog.start();
    m_lastReported = 0;
    BackupSourceIO::run(
        this, 0,
        [run, root, includedSubpaths, rules] {
            // The watchdog passes the count on from the GUI thread.
            const BackupScan::Progress report = [run](qint64 counted) { run->reported.store(counted); };
            return BackupScan::run(root, includedSubpaths, rules(), report, run->stop.get_token(), &run->visited);
        },
        [this, run](std::optional<BackupScan> scan) {
            // A cancelled or replaced scan may still deliver; its Run is no longer the current
            // one.
            if (m_run != run || !scan)
                return;
            m_run.reset();
            m_watchdog.stop();
            // Passes on a count that came in after the last tick, ahead of finished().
            if (run->reported.load() > m_lastReported)
                Q_EMIT progress(run->reported.load());
            Q_EMIT finished(*scan);
        },
        BackupSourceIO::Priority::userInitiated, BackupSourceIO::Lane::walk);
}

void BackupScanRunner::cancel()
{
    if (!m_run)
        return;
    m_run->stop.request_stop();
    m_run.reset();
    m_watchdog.stop();
}

void BackupScanRunner::watch()
{
    if (!m_run)
        return;
    if (const qint64 reported = m_run->reported.load(); reported > m_lastReported) {
        m_lastReported = reported;
        Q_EMIT progress(reported);
    }
    const qint64 visited = m_run->visited.load(std::memory_order_relaxed);
    if (visited != m_lastVisited) {
        m_lastVisited = visited;
        m_quietFor = 0;
        return;
    }
    // At 200 ms a tick, the default limit of 60,000 is reached after 300 quiet ticks in a row.
    m_quietFor += kWatchInterval;
    if (m_quietFor >= m_stallLimit) {
        // Cancelled first, so a slot on stalled() finds no scan running and may start another.
        cancel();
        Q_EMIT stalled();
    }
}
