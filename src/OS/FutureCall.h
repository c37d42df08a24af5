#pragma once
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <type_traits>
#include <utility>

namespace os {

// The one way a result computed on a worker reaches the object that asked:
// calls `done` with the future's result (nothing for a void future) on
// `context`'s thread once the future has finished. Never after `context` is
// gone (the watcher is its child), never for a future cancelled before it had
// a result.
template <typename T, typename Done>
void whenFinished(QObject* context, const QFuture<T>& future, Done done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        if constexpr (std::is_void_v<T>) {
            done();
        } else {
            const QFuture<T> finished = watcher->future();
            if (finished.resultCount() > 0)
                done(finished.result());
        }
    });
    watcher->setFuture(future);
}

} // namespace os
