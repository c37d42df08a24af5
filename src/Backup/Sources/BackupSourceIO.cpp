/*
 * Provides two thread pools and a time limit that counts a task's running time, not its wait in
 * the queue. The worker stores its start time in a shared atomic; a chain of single-shot timers
 * reads it, re-arming until the limit has really passed. The expiry callback runs even if the work
 * has already ended, so the caller needs a flag such as the one in run().
 */
#include "Backup/Sources/BackupSourceIO.h"

#include <QThreadPool>

#include <chrono>

namespace BackupSourceIO {
namespace {

// Deliberately leaked: a pool's destructor waits for its threads.
QThreadPool* makePool(int threads)
{
    auto* p = new QThreadPool;
    p->setMaxThreadCount(threads);
    p->setExpiryTimeout(30'000);
    return p;
}

void armAfter(QObject* context, int waitMs, int limitMs, std::shared_ptr<std::atomic<qint64>> startedAt,
              std::function<void()> expire)
{
    QTimer::singleShot(waitMs, context, [context, limitMs, startedAt, expire = std::move(expire)]() mutable {
        const qint64 started = startedAt->load();
        if (started < 0)
            return armAfter(context, limitMs, limitMs, startedAt, std::move(expire));
        // With a limit of 5000 ms armed at 0 and a start at 2000, the first timer fires at 5000,
        // finds 2000 ms left and fires again at 7000.
        const qint64 left = started + limitMs - steadyNowMs();
        if (left > 0)
            return armAfter(context, int(left), limitMs, startedAt, std::move(expire));
        expire();
    });
}

} // namespace

QThreadPool* pool(Lane lane)
{
    static QThreadPool* const quick = makePool(16);
    static QThreadPool* const walks = makePool(64);
    return lane == Lane::quick ? quick : walks;
}

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void armLimit(QObject* context, int limitMs, std::shared_ptr<std::atomic<qint64>> startedAt,
              std::function<void()> expire)
{
    armAfter(context, limitMs, limitMs, std::move(startedAt), std::move(expire));
}

} // namespace BackupSourceIO
