#include "OS/SingleInstance.h"

#include "OS/Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kShowRequest[] = "show";
constexpr char kShown[] = "shown\n";
constexpr char kElsewhere[] = "elsewhere\n";
// A request is one short line; a longer one is no request.
constexpr qsizetype kRequestLimit = 64;
// Requests kept waiting for a window that is still starting.
constexpr qsizetype kHeldLimit = 32;

// Where a socket file is reached. A path longer than a socket address holds
// (about 108 bytes, easily passed by a lock folder under a long home path) is
// reached through its folder: the folder is opened and named by its
// descriptor, "/proc/self/fd/<n>/<name>", for as long as this object lives.
class SocketAddress {
public:
    explicit SocketAddress(const QString& path)
    {
        std::memset(&m_address, 0, sizeof m_address);
        m_address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        if (encoded.isEmpty())
            return;
        if (size_t(encoded.size()) < sizeof m_address.sun_path) {
            m_valid = set(encoded);
            return;
        }
        const qsizetype slash = encoded.lastIndexOf('/');
        if (slash < 0 || slash == encoded.size() - 1)
            return;
        const QByteArray folder = slash == 0 ? QByteArray("/") : encoded.left(slash);
        m_folder = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0)
            return;
        m_valid = set("/proc/self/fd/" + QByteArray::number(m_folder) + encoded.mid(slash));
    }
    ~SocketAddress()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool isValid() const { return m_valid; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t length() const { return sizeof m_address; }

private:
    bool set(const QByteArray& path)
    {
        if (size_t(path.size()) >= sizeof m_address.sun_path)
            return false;
        std::memcpy(m_address.sun_path, path.constData(), size_t(path.size()));
        return true;
    }

    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};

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

// Sends the whole answer without ever raising SIGPIPE: the asker may have gone.
void sendAnswer(int fd, const char* answer)
{
    (void)!::send(fd, answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
}

QByteArray sessionDigest(const QString& display)
{
    if (display.isEmpty())
        return {};
    return QCryptographicHash::hash(display.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
}

// The request line: "show <wayland> <x11>\n", "-" for a display there is none of.
QByteArray showRequest(const os::SingleInstance::Session& from)
{
    const auto part = [](const QByteArray& digest) { return digest.isEmpty() ? QByteArray("-") : digest; };
    return QByteArray(kShowRequest) + ' ' + part(from.wayland) + ' ' + part(from.x11) + '\n';
}

// The session a request line names; a bare "show" (an older launch) names none
// and counts as this session. Nothing when the line is no request.
std::optional<std::optional<os::SingleInstance::Session>> parseShowRequest(const QByteArray& line)
{
    if (line == QByteArray(kShowRequest) + '\n')
        return std::optional<os::SingleInstance::Session>();
    const QList<QByteArray> words = line.chopped(line.endsWith('\n') ? 1 : 0).split(' ');
    if (!line.endsWith('\n') || words.size() != 3 || words.at(0) != kShowRequest)
        return std::nullopt;
    static const QRegularExpression digest(QStringLiteral("^(-|[0-9a-f]{16})$"));
    for (int i = 1; i < 3; ++i) {
        if (!digest.match(QString::fromLatin1(words.at(i))).hasMatch())
            return std::nullopt;
    }
    const auto digestOf = [](const QByteArray& word) { return word == "-" ? QByteArray() : word; };
    return std::optional<os::SingleInstance::Session>(
        os::SingleInstance::Session{digestOf(words.at(1)), digestOf(words.at(2))});
}

} // namespace

namespace os {

// The holder's end: a listening socket watched from the event loop, the
// launches connected to it until each has sent its line, and the requests
// held until the window can be shown.
class SingleInstance::Listener {
public:
    Listener(int fd, QByteArray path, std::shared_ptr<std::function<void()>> show, const Session& session)
        : m_fd(fd)
        , m_path(std::move(path))
        , m_show(std::move(show))
        , m_session(session)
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
        // A held request hears the connection close: no window came.
        for (int held : std::as_const(m_held))
            ::close(held);
        m_notifier.setEnabled(false);
        ::close(m_fd);
        // Still holding the lock: the socket at this name is ours.
        ::unlink(m_path.constData());
    }

    void setSession(const Session& session) { m_session = session; }
    int waitingRequests() const { return int(m_held.size()); }

    // A handler was given: the held requests are answered once the event loop turns.
    void answerHeldLater()
    {
        QMetaObject::invokeMethod(&m_notifier, [this] { answerHeld(); }, Qt::QueuedConnection);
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
        const auto request = end >= 0 ? parseShowRequest(it->line.left(end + 1)) : std::nullopt;
        // The connection's reading ends here whatever came: drop it before the
        // handler runs, which may open windows and turn the event loop.
        it->notifier->setEnabled(false);
        it->notifier->deleteLater();
        m_clients.erase(it);
        if (!request) {
            ::close(fd);
            return;
        }
        if (*request && !(*request)->sharesDisplayWith(m_session)) {
            sendAnswer(fd, kElsewhere);
            ::close(fd);
            return;
        }
        if (!*m_show) {
            // Nothing to show yet: the asker waits for the window.
            if (m_held.size() >= kHeldLimit)
                ::close(m_held.takeFirst());
            m_held.append(fd);
            return;
        }
        show();
        // A fresh socket's buffer takes the short answer at once.
        sendAnswer(fd, kShown);
        ::close(fd);
    }

    void answerHeld()
    {
        if (m_held.isEmpty() || !*m_show)
            return;
        const QList<int> held = std::exchange(m_held, {});
        show();
        for (int fd : held) {
            sendAnswer(fd, kShown);
            ::close(fd);
        }
    }

    void show()
    {
        // Kept for the call: the handler may end this listener.
        const std::shared_ptr<std::function<void()>> show = m_show;
        if (*show)
            (*show)();
    }

    int m_fd;
    QByteArray m_path;
    std::shared_ptr<std::function<void()>> m_show;
    Session m_session;
    QSocketNotifier m_notifier;
    QHash<int, Client> m_clients;
    QList<int> m_held;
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

int SingleInstance::waitingRequests() const { return m_server ? m_server->waitingRequests() : 0; }

void SingleInstance::setSession(const Session& session)
{
    m_session = session;
    if (m_server)
        m_server->setSession(session);
}

bool SingleInstance::listenForShowRequests(std::function<void()> show)
{
    if (!isHeld())
        return false;
    // Listening already (from before the window existed): the new handler
    // answers from now on, the requests held meanwhile first.
    *m_show = std::move(show);
    if (m_server) {
        if (*m_show)
            m_server->answerHeldLater();
        return true;
    }
    const QString path = socketPath(m_path);
    // Made under a name of its own and given its mode before it takes the
    // socket's name, so no other user can ever connect. Holding the lock, any
    // socket at either name is a dead holder's: the rename replaces it.
    const QString fresh = path + QStringLiteral(".new");
    const SocketAddress address(fresh);
    if (!address.isValid())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const QByteArray freshName = QFile::encodeName(fresh);
    const QByteArray target = QFile::encodeName(path);
    ::unlink(freshName.constData());
    const bool ready = ::bind(fd, address.address(), address.length()) == 0 &&
                       ::chmod(freshName.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd, 16) == 0 &&
                       ::rename(freshName.constData(), target.constData()) == 0;
    if (!ready) {
        ::unlink(freshName.constData());
        ::close(fd);
        return false;
    }
    m_server = std::make_unique<Listener>(fd, target, m_show, m_session);
    return true;
}

SingleInstance::ShowAnswer SingleInstance::askHolderToShowWindowWhileHeld(const QString& lockPath, int totalMs,
                                                                          const Session& from)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // One question may wait the whole time: a window that is still
        // starting answers once it is up.
        const int left = int(std::max<qint64>(0, totalMs - waited.elapsed()));
        const ShowAnswer answer = askHolderToShowWindow(lockPath, left, from);
        if (answer != ShowAnswer::none)
            return answer;
        if (totalMs - waited.elapsed() <= 0 || !isHeldByAnotherProcess(lockPath))
            return ShowAnswer::none;
        // Its socket may not be there yet: try again in a moment.
        QThread::msleep(200);
    }
}

SingleInstance::ShowAnswer SingleInstance::askHolderToShowWindow(const QString& lockPath, int timeoutMs,
                                                                 const Session& from)
{
    const SocketAddress address(socketPath(lockPath));
    if (!address.isValid() || timeoutMs <= 0)
        return ShowAnswer::none;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ShowAnswer::none;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // Connecting waits for room in a full backlog and writing for room in the
    // buffer, each no longer than this.
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    QElapsedTimer clock;
    clock.start();
    int connected = -1;
    do
        connected = ::connect(fd, address.address(), address.length());
    while (connected != 0 && errno == EINTR && clock.elapsed() < timeoutMs);
    if (connected != 0)
        return ShowAnswer::none;
    const QByteArray request = showRequest(from);
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ShowAnswer::none;
        sent += n;
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < kRequestLimit) {
        if (!instanceSocketReady(fd, POLLIN, clock, timeoutMs))
            return ShowAnswer::none;
        char buffer[kRequestLimit];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ShowAnswer::none;
        answer.append(buffer, n);
    }
    const QByteArray line = answer.left(answer.indexOf('\n') + 1);
    if (line == kShown)
        return ShowAnswer::shown;
    if (line == kElsewhere)
        return ShowAnswer::elsewhere;
    return ShowAnswer::none;
}

SingleInstance::Session SingleInstance::Session::current()
{
    QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    // A relative socket name lies in the runtime folder, which every session
    // of the user shares; the name alone tells them apart there.
    if (!wayland.isEmpty() && !QDir::isAbsolutePath(wayland)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty())
            wayland = QDir::cleanPath(runtime + QLatin1Char('/') + wayland);
    }
    return of(wayland, qEnvironmentVariable("DISPLAY"));
}

SingleInstance::Session SingleInstance::Session::of(const QString& waylandDisplay, const QString& x11Display)
{
    // "host:number.screen": the screen is the same display; no host and
    // "unix" are both this machine's local socket.
    QString x11;
    static const QRegularExpression form(QStringLiteral("^([^:]*):(\\d+)(?:\\.\\d+)?$"));
    if (const auto match = form.match(x11Display.trimmed()); match.hasMatch()) {
        QString host = match.captured(1).toLower();
        if (host == QLatin1String("unix"))
            host.clear();
        x11 = host + QLatin1Char(':') + QString::number(match.captured(2).toLongLong());
    } else {
        x11 = x11Display.trimmed();
    }
    return {sessionDigest(waylandDisplay.trimmed()), sessionDigest(x11)};
}

bool SingleInstance::Session::sharesDisplayWith(const Session& other) const
{
    if (wayland.isEmpty() && x11.isEmpty() && other.wayland.isEmpty() && other.x11.isEmpty())
        return true;
    return (!wayland.isEmpty() && wayland == other.wayland) || (!x11.isEmpty() && x11 == other.x11);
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
