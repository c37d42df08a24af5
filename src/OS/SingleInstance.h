#pragma once
#include <QString>

#include <functional>
#include <memory>

class QLockFile;

namespace os {

// The windowed application holds a lock file in the lock folder while it
// runs; the command line asks whether another process holds it. Beside the
// lock the holder listens on a local (Unix domain) socket that only this user
// can reach, so that a second launch can ask it to bring its window forward
// instead of opening another: it sends "show\n", the holder answers "shown\n".
class SingleInstance {
public:
    explicit SingleInstance(QString lockPath = defaultLockPath());
    ~SingleInstance();

    // Takes the lock for the life of this object; false when another live
    // process holds it. Needs no application object and may run on any
    // thread: the program takes it while the display connection is set up.
    bool acquire();
    bool isHeld() const;

    // True when a live process other than this one holds the lock.
    static bool isHeldByAnotherProcess(const QString& lockPath = defaultLockPath());
    static QString defaultLockPath();

    // While the lock is held, calls `show` (on this thread) whenever another
    // launch asks for the window; a later call replaces `show`. False when
    // the socket couldn't be opened.
    bool listenForShowRequests(std::function<void()> show);
    // Asks the lock's holder to show its window; true once it confirmed.
    // Waits up to `timeoutMs`: call it before any window exists.
    static bool askHolderToShowWindow(const QString& lockPath = defaultLockPath(), int timeoutMs = 5000);
    // Asks again while a live process holds the lock (a window still starting
    // has no socket yet), for up to `totalMs`.
    static bool askHolderToShowWindowWhileHeld(const QString& lockPath, int totalMs);
    // The socket beside a lock file.
    static QString socketPath(const QString& lockPath);

private:
    class Listener;

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<Listener> m_server;
    std::shared_ptr<std::function<void()>> m_show;
};

} // namespace os
