#pragma once
#include "OS/FutureCall.h"

#include <QFuture>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

// Reading a backup source can hang (a network share that stopped answering,
// a drive that spins up slowly), so every stat, listing and walk of one runs
// here: on a pool of its own, never on the GUI thread, with a time limit.
namespace BackupSourceIO {

// Which pool a read runs on. Quick checks (does the folder exist, list one
// folder, the access probe) never queue behind walks (sizing a folder,
// scanning a source), which may take minutes each.
enum class Lane { quick, walk };

// The pool of a lane. Pools are never destroyed, so a thread stuck in a read
// of a dead mount cannot hold up quitting.
QThreadPool* pool(Lane lane = Lane::walk);

enum class Priority { userInitiated, utility };

// Calls `expire` on `context`'s thread once `limitMs` have passed since
// `startedAt` was set (milliseconds of the steady clock; negative while the
// task waits in its queue), so time spent waiting for a thread never counts.
void armLimit(QObject* context, int limitMs, std::shared_ptr<std::atomic<qint64>> startedAt,
              std::function<void()> expire);
qint64 steadyNowMs();

// Runs `work` on the lane's pool and calls `done` on `context`'s thread with
// its result, or with nothing once `limitMs` has passed since the work
// started (the work then finishes in the background and its result is
// dropped). Nothing is called after `context` is gone.
template <typename Work, typename Done>
void run(QObject* context, int limitMs, Work work, Done done, Priority priority = Priority::userInitiated,
         Lane lane = Lane::quick)
{
    using T = std::invoke_result_t<Work>;
    auto settled = std::make_shared<bool>(false);
    auto finish = std::make_shared<Done>(std::move(done));
    auto startedAt = std::make_shared<std::atomic<qint64>>(-1);
    const QFuture<T> future = QtConcurrent::run(pool(lane), [work = std::move(work), priority, startedAt]() mutable {
        startedAt->store(steadyNowMs());
        QThread::currentThread()->setPriority(priority == Priority::utility ? QThread::LowPriority
                                                                             : QThread::NormalPriority);
        return work();
    });
    os::whenFinished(context, future, [settled, finish](const T& value) {
        if (!std::exchange(*settled, true))
            (*finish)(std::optional<T>(value));
    });
    if (limitMs > 0) {
        armLimit(context, limitMs, startedAt, [settled, finish] {
            if (!std::exchange(*settled, true))
                (*finish)(std::optional<T>());
        });
    }
}

} // namespace BackupSourceIO
