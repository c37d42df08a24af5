#include "OS/SingleInstance.h"

#include "OS/Paths.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace os {

SingleInstance::SingleInstance(QString lockPath)
    : m_path(std::move(lockPath))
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
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, show = std::move(show)] {
        while (QLocalSocket* client = raw->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, show] {
                if (!client->canReadLine())
                    return;
                if (client->readLine(64) == kShowRequest) {
                    show();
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
    return Paths::runtime() + QStringLiteral("/window.lock");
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
