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
// instead of opening another: it sends "show", followed by the displays it
// was started on, and a line feed. The holder answers "shown\n" once its
// window is up, or "elsewhere\n" when its window is on another display (the
// lock is per user, so a launch from another login session finds it too).
class SingleInstance {
public:
    enum class ShowAnswer {
        shown,     // the window came forward
        elsewhere, // the window is open in another session, where this launch can't show it
        none       // no answer in time
    };

    // The displays a process is on, as the request carries them: a digest of
    // the Wayland socket and one of the X display (host and number, the
    // screen left out), each empty when there is none. Two processes are in
    // the same session when they share either display, or when neither has any.
    struct Session {
        QByteArray wayland;
        QByteArray x11;
        static Session current();
        static Session of(const QString& waylandDisplay, const QString& x11Display);
        bool sharesDisplayWith(const Session& other) const;
    };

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
    // launch in this session asks for the window; a later call replaces
    // `show`. An empty `show` keeps the requests waiting, unanswered, until a
    // handler is given (a window that is still starting has nothing to show
    // yet); they are answered then. False when the socket couldn't be opened.
    bool listenForShowRequests(std::function<void()> show);
    // Requests held until a handler is given.
    int waitingRequests() const;
    // The session this holder answers "shown" for; others hear "elsewhere".
    // The current one unless set.
    void setSession(const Session& session);
    // Asks the lock's holder to show its window and waits for its answer up
    // to `timeoutMs`: call it before any window exists.
    static ShowAnswer askHolderToShowWindow(const QString& lockPath = defaultLockPath(), int timeoutMs = 5000,
                                            const Session& from = Session::current());
    // Asks again while a live process holds the lock (a window still starting
    // may have no socket yet), for up to `totalMs` in all.
    static ShowAnswer askHolderToShowWindowWhileHeld(const QString& lockPath, int totalMs,
                                                     const Session& from = Session::current());
    // The socket beside a lock file.
    static QString socketPath(const QString& lockPath);

private:
    class Listener;

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<Listener> m_server;
    std::shared_ptr<std::function<void()>> m_show;
    Session m_session = Session::current();
};

} // namespace os
