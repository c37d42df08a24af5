#pragma once
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

// Reading a backup source can hang (a network share that stopped answering,
// a drive that spins up slowly), so every stat, listing and walk of one runs
// here: on a pool of its own, never on the GUI thread, with a time limit.
namespace BackupSourceIO {

// The pool for source reads. It is never destroyed, so a thread stuck in a
// read of a dead mount cannot hold up quitting.
QThreadPool* pool();

enum class Priority { userInitiated, utility };

// Calls `fn` with the future's result on `context`'s thread once it has one;
// never after `context` is gone, never for a future cancelled without a result.
template <typename T, typename F>
void whenFinished(const QFuture<T>& future, QObject* context, F fn)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, fn = std::move(fn)]() mutable {
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        if (done.resultCount() > 0)
            fn(done.result());
    });
    watcher->setFuture(future);
}

// Runs `work` on the pool and calls `done` on `context`'s thread with its
// result, or with nothing once `limitMs` has passed first (the work then
// finishes in the background and its result is dropped). Nothing is called
// after `context` is gone.
template <typename Work, typename Done>
void run(QObject* context, int limitMs, Work work, Done done, Priority priority = Priority::userInitiated)
{
    using T = std::invoke_result_t<Work>;
    auto settled = std::make_shared<bool>(false);
    auto finish = std::make_shared<Done>(std::move(done));
    const QFuture<T> future = QtConcurrent::run(pool(), [work = std::move(work), priority]() mutable {
        QThread::currentThread()->setPriority(priority == Priority::utility ? QThread::LowPriority
                                                                             : QThread::NormalPriority);
        return work();
    });
    whenFinished(future, context, [settled, finish](const T& value) {
        if (!std::exchange(*settled, true))
            (*finish)(std::optional<T>(value));
    });
    if (limitMs > 0) {
        QTimer::singleShot(limitMs, context, [settled, finish] {
            if (!std::exchange(*settled, true))
                (*finish)(std::optional<T>());
        });
    }
}

} // namespace BackupSourceIO
