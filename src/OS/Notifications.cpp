#include "OS/Notifications.h"

#include "BuildConfig.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace os {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

bool Notifications::post(const QString& title, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(build::bundleIdentifier));
    // app_name, replaces_id (0: a new notification), app_icon, summary, body,
    // actions, hints, expire_timeout (-1: the server's default).
    call << QString::fromUtf8(build::productName) << uint(0) << QString() << title << body << QStringList()
         << hints << int(-1);
    // The server is activated on demand; the answer is not awaited.
    call.setAutoStartService(true);
    return bus.send(call);
}

} // namespace os
