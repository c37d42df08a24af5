#include "OS/SingleInstance.h"

#include "OS/Paths.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QElapsedTimer>
#include <QLockFile>
#include <QThread>

#include <algorithm>

namespace os {

SingleInstance::SingleInstance(QString lockPath)
    : m_path(std::move(lockPath))
    , m_show(std::make_shared<std::function<void()>>())
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

namespace {
constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
} // namespace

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
    // Holding the lock, any socket there is a dead holder's.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        return false;
    QLocalServer* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, handler = m_show] {
        while (QLocalSocket* client = raw->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, handler] {
                if (!client->canReadLine())
                    return;
                if (client->readLine(64) == kShowRequest) {
                    if (*handler)
                        (*handler)();
                    client->write(kShown);
                    client->flush();
                }
                client->disconnectFromServer();
            });
        }
    });
    m_server = std::move(server);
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
    QLocalSocket socket;
    socket.connectToServer(socketPath(lockPath));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == kShown;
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
