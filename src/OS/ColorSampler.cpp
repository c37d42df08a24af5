/*
 * Runs one colour pick as a D-Bus exchange with the desktop portal. A pick first subscribes to the
 * answer on a request path worked out beforehand, then sends the call; the reply to that call
 * brings only the path in use or an error. The colour itself comes as a separate Response signal,
 * which drops the subscription and ends the pick. A flag and the request path carry the state
 * between these steps, and both are reset before a listener hears the outcome.
 */
#include "OS/ColorSampler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

namespace os {

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
} // namespace

ColorSampler::ColorSampler(QObject* parent) : QObject(parent) {}

void ColorSampler::pick()
{
    if (m_picking)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Q_EMIT unavailable();
        return;
    }
    m_picking = true;
    // The request's object path is known in advance, so its answer cannot
    // arrive before we listen for it.
    const QString token = QStringLiteral("corvane") + QUuid::createUuid().toString(QUuid::Id128);
    // A unique bus name such as :1.42 becomes 1_42, since neither colon nor dot may stand in an
    // object path.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus.connect(service, m_requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                this, SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath,
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("PickColor"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            disconnectRequest();
            m_picking = false;
            Q_EMIT unavailable();
            return;
        }
        // Older portals choose their own request path: listen there instead.
        const QString path = reply.value().path();
        // The answer may have come before this reply; it then cleared the path, and listening
        // again would leave a stale subscription.
        if (m_picking && !m_requestPath.isEmpty() && path != m_requestPath) {
            disconnectRequest();
            m_requestPath = path;
            QDBusConnection::sessionBus().connect(service, path, QStringLiteral("org.freedesktop.portal.Request"),
                                                  QStringLiteral("Response"), this,
                                                  SLOT(onResponse(uint, QVariantMap)));
        }
    });
}

void ColorSampler::onResponse(uint response, const QVariantMap& results)
{
    disconnectRequest();
    if (response != 0 || !results.contains(QStringLiteral("color"))) {
        finish(std::nullopt);
        return;
    }
    double r = 0, g = 0, b = 0;
    // The colour is a structure of three doubles from 0 to 1, opened before its members are read
    // in order: 1, 0.5, 0 gives full red, half green and no blue.
    const QDBusArgument argument = results.value(QStringLiteral("color")).value<QDBusArgument>();
    argument.beginStructure();
    argument >> r >> g >> b;
    argument.endStructure();
    finish(QColor::fromRgbF(float(r), float(g), float(b)));
}

void ColorSampler::finish(std::optional<QColor> color)
{
    // Cleared first, so that a listener may start the next pick from within the signal.
    m_picking = false;
    Q_EMIT finished(color);
}

void ColorSampler::disconnectRequest()
{
    // An empty path means nothing is subscribed, so a repeated call does nothing.
    if (m_requestPath.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(service, m_requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                             QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

} // namespace os
