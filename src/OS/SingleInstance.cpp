#include "OS/SingleInstance.h"

#include "OS/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLockFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
// A request is one short line; a longer one is no request.
constexpr qsizetype kRequestLimit = 64;

// The socket address of `path`; false when the path is too long for one.
bool instanceSocketAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

// Waits until `fd` is ready for `events`, up to `timeoutMs` after `clock` started.
bool instanceSocketReady(int fd, short events, const QElapsedTimer& clock, int timeoutMs)
{
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, int(left));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

namespace os {

// The holder's end: a listening socket watched from the event loop, and the
// launches connected to it until each has sent its line.
class SingleInstance::Listener {
public:
    Listener(int fd, QByteArray path, std::shared_ptr<std::function<void()>> show)
        : m_fd(fd)
        , m_path(std::move(path))
        , m_show(std::move(show))
        , m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { acceptAll(); });
    }

    ~Listener()
    {
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            delete it->notifier;
            ::close(it.key());
        }
        m_notifier.setEnabled(false);
        ::close(m_fd);
        // Still holding the lock: the socket at this name is ours.
        ::unlink(m_path.constData());
    }

private:
    struct Client {
        QSocketNotifier* notifier = nullptr;
        QByteArray line;
    };

    void acceptAll()
    {
        for (;;) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // EAGAIN: all taken; anything else: the next launch tries again
            }
            auto* notifier = new QSocketNotifier(client, QSocketNotifier::Read);
            m_clients.insert(client, Client{notifier, {}});
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, client] { readFrom(client); });
        }
    }

    void readFrom(int fd)
    {
        auto it = m_clients.find(fd);
        if (it == m_clients.end())
            return;
        char buffer[kRequestLimit];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got > 0)
            it->line.append(buffer, got);
        const qsizetype end = it->line.indexOf('\n');
        if (got > 0 && end < 0 && it->line.size() < kRequestLimit)
            return; // the rest of the line is on its way
        const bool asked = end >= 0 && it->line.left(end + 1) == kShowRequest;
        // The connection ends here whatever came: drop it before the handler
        // runs, which may open windows and turn the event loop.
        it->notifier->setEnabled(false);
        it->notifier->deleteLater();
        m_clients.erase(it);
        if (asked) {
            // Kept for the call: the handler may end this listener.
            const std::shared_ptr<std::function<void()>> show = m_show;
            if (*show)
                (*show)();
            // A fresh socket's buffer takes the short answer at once.
            (void)!::write(fd, kShown, sizeof kShown - 1);
        }
        ::close(fd);
    }

    int m_fd;
    QByteArray m_path;
    std::shared_ptr<std::function<void()>> m_show;
    QSocketNotifier m_notifier;
    QHash<int, Client> m_clients;
};

SingleInstance::SingleInstance(QString lockPath)
    : m_path(std::move(lockPath))
    , m_show(std::make_shared<std::function<void()>>())
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString& lockPath)
{
    QString base = lockPath;
    if (base.endsWith(QLatin1String(".lock")))
        base.chop(5);
    return base + QStringLiteral(".socket");
}

bool SingleInstance::listenForShowRequests(std::function<void()> show)
{
    if (!isHeld())
        return false;
    // Listening already (from before the window existed): the new handler
    // answers from now on.
    *m_show = std::move(show);
    if (m_server)
        return true;
    const QString path = socketPath(m_path);
    // Made under a name of its own and given its mode before it takes the
    // socket's name, so no other user can ever connect. Holding the lock, any
    // socket at either name is a dead holder's: the rename replaces it.
    const QString fresh = path + QStringLiteral(".new");
    sockaddr_un address{};
    sockaddr_un target{};
    if (!instanceSocketAddress(fresh, address) || !instanceSocketAddress(path, target))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ::unlink(address.sun_path);
    const bool ready = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::chmod(address.sun_path, S_IRUSR | S_IWUSR) == 0 && ::listen(fd, 16) == 0 &&
                       ::rename(address.sun_path, target.sun_path) == 0;
    if (!ready) {
        ::unlink(address.sun_path);
        ::close(fd);
        return false;
    }
    m_server = std::make_unique<Listener>(fd, QByteArray(target.sun_path), m_show);
    return true;
}

bool SingleInstance::askHolderToShowWindowWhileHeld(const QString& lockPath, int totalMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int left = int(std::max<qint64>(0, totalMs - waited.elapsed()));
        if (askHolderToShowWindow(lockPath, std::min(left, 5000)))
            return true;
        if (left == 0 || !isHeldByAnotherProcess(lockPath))
            return false;
        // Its socket may not be there yet: try again in a moment.
        QThread::msleep(200);
    }
}

bool SingleInstance::askHolderToShowWindow(const QString& lockPath, int timeoutMs)
{
    sockaddr_un address{};
    if (!instanceSocketAddress(socketPath(lockPath), address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // Connecting waits for room in a full backlog and writing for room in the
    // buffer, each no longer than this.
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    QElapsedTimer clock;
    clock.start();
    int connected = -1;
    do
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR && clock.elapsed() < timeoutMs);
    if (connected != 0)
        return false;
    const QByteArray request(kShowRequest);
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < kRequestLimit) {
        if (!instanceSocketReady(fd, POLLIN, clock, timeoutMs))
            return false;
        char buffer[kRequestLimit];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        answer.append(buffer, n);
    }
    return answer.left(answer.indexOf('\n') + 1) == kShown;
}

QString SingleInstance::defaultLockPath()
{
    return Paths::locks() + QStringLiteral("/window.lock");
}

bool SingleInstance::acquire()
{
    if (isHeld())
        return true;
    auto lock = std::make_unique<QLockFile>(m_path);
    lock->setStaleLockTime(0); // only a dead owner makes the lock stale
    // A probe (a --backup- verb, or another launch asking who holds it) takes
    // the lock for a moment; give it that moment rather than mistake it for a
    // window that never answers.
    if (!lock->tryLock(1500))
        return false;
    m_lock = std::move(lock);
    return true;
}

bool SingleInstance::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

bool SingleInstance::isHeldByAnotherProcess(const QString& lockPath)
{
    QLockFile probe(lockPath);
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    qint64 pid = 0;
    QString host, app;
    if (!probe.getLockInfo(&pid, &host, &app))
        return probe.error() == QLockFile::LockFailedError;
    return pid != QCoreApplication::applicationPid();
}

} // namespace os
