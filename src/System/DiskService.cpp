/*
 * Reaches udisks2 over the connection `bus()` picks and turns kernel device names into its object
 * paths and back. `property` is built on `call`, which blocks the calling thread; `callStoppable`
 * blocks too, but in a local event loop that a `CallStop` can end from another thread. The two
 * sides share the stop flag and the pointer to that loop, both touched only under the stop's
 * mutex. Failures come back as error replies or empty values.
 */
#include "System/DiskService.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>

namespace DiskService {

QDBusConnection bus()
{
#ifdef CORVANE_TEST_HOOKS
    const QString forTest = qEnvironmentVariable("CORVANE_TEST_UDISKS_BUS");
    if (forTest == QLatin1String("session"))
        return QDBusConnection::sessionBus();
    if (!forTest.isEmpty())
        return QDBusConnection::connectToBus(forTest, QStringLiteral("corvane-disk-service"));
#endif
    return QDBusConnection::systemBus();
}

bool isAvailable()
{
    const QDBusConnection connection = bus();
    return connection.isConnected() && connection.interface()
           && connection.interface()->isServiceRegistered(QString::fromLatin1(service)).value();
}

QString blockPath(const QString& deviceName)
{
    QString escaped;
    for (const QChar c : deviceName) {
        // The ASCII test comes first because `isLetterOrNumber` also accepts letters such as "é".
        // So "dm-0" becomes "dm_2d0", and an underscore is itself escaped, as "_5f", which keeps
        // the result reversible.
        if (c.unicode() < 128 && c.isLetterOrNumber())
            escaped.append(c);
        else
            escaped.append(QStringLiteral("_%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
    }
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}

QString deviceNameOfPath(const QString& objectPath)
{
    static const QString prefix = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    if (!objectPath.startsWith(prefix))
        return {};
    const QString escaped = objectPath.mid(prefix.size());
    QString name;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        // Needs two characters after the underscore; "dm_2d0" gives back "dm-0". An underscore not
        // followed by two hex digits is kept as it stands.
        if (escaped[i] == QLatin1Char('_') && i + 2 < escaped.size()) {
            bool ok = false;
            const int code = escaped.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                name.append(QChar(code));
                i += 2;
                continue;
            }
        }
        name.append(escaped[i]);
    }
    return name;
}

QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
                  int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(service), path, interface, method);
    message.setArguments(arguments);
    const QDBusConnection connection = bus();
    // The error reply is made locally, so callers handle a lost bus and a failed call with the
    // same test of the reply.
    if (!connection.isConnected())
        return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("No bus"));
    return connection.call(message, QDBus::Block, timeoutMs);
}

void CallStop::request()
{
    const QMutexLocker lock(&m_mutex);
    m_requested = true;
    // Queued, so the quit runs in the waiting thread once its loop is spinning; a direct quit
    // before `exec` would be lost. The lock is held while posting, so the loop cannot be destroyed
    // in between.
    if (m_waiting)
        QMetaObject::invokeMethod(m_waiting, &QEventLoop::quit, Qt::QueuedConnection);
}

bool CallStop::requested() const
{
    const QMutexLocker lock(&m_mutex);
    return m_requested;
}

QDBusMessage callStoppable(const QString& path, const QString& interface, const QString& method,
                           const QVariantList& arguments, int timeoutMs, CallStop* stop)
{
    if (!stop)
        return call(path, interface, method, arguments, timeoutMs);
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(service), path, interface, method);
    message.setArguments(arguments);
    const auto stopped = [&] { return message.createErrorReply(QString::fromLatin1(stoppedError), QStringLiteral("Stopped")); };
    const QDBusConnection connection = bus();
    if (!connection.isConnected())
        return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("No bus"));
    // Waits in an event loop of its own, which the answer or a stop ends.
    QEventLoop loop;
    QDBusPendingCallWatcher watcher(connection.asyncCall(message, timeoutMs));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    {
        // Testing the flag and publishing the loop under one lock leaves no gap: a request is
        // either seen here or finds the loop to quit. By now the call has already been sent.
        const QMutexLocker lock(&stop->m_mutex);
        if (stop->m_requested)
            return stopped();
        stop->m_waiting = &loop;
    }
    if (!watcher.isFinished())
        loop.exec();
    {
        const QMutexLocker lock(&stop->m_mutex);
        // Withdrawn before `loop` goes out of scope, so a later request only sets the flag.
        stop->m_waiting = nullptr;
    }
    // An answer that is already in wins over a stop that came at the same moment.
    if (!watcher.isFinished())
        return stopped();
    return watcher.reply();
}

bool isUnknownObject(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
           || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
           || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface");
}

QVariant property(const QString& path, const QString& interface, const QString& name, int timeoutMs)
{
    const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {interface, name}, timeoutMs);
    // An invalid QVariant stands for "not read", which callers can tell from a real false or an
    // empty string.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QVariantMap toMap(const QVariant& value)
{
    // QtDBus hands over a nested map still marshalled, as a QDBusArgument, and `toMap` on that
    // would give an empty map.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace DiskService
