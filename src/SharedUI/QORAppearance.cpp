#include "SharedUI/QORAppearance.h"

#include "SharedUI/QORTheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <functional>

namespace {

QORAppearancePolicy g_policy = QORAppearancePolicy::darkOnly;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");
// Nothing waits for the answer, so a portal that is being started on demand
// has time to give it.
constexpr int kPortalTimeoutMs = 10000;

// Portal values arrive wrapped once (ReadOne) or twice (the older Read).
QVariant unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Asks the portal for one setting without waiting for it: `done` gets the
// value when it comes, and is not called when there is no portal or no such
// setting. The newer ReadOne is tried first; a portal that only knows Read
// is asked again with that.
void readPortal(const QString& nameSpace, const QString& key, QObject* context,
                std::function<void(const QVariant&)> done, bool older = false)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface,
                                                       older ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << nameSpace << key;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, nameSpace, key, context, done = std::move(done), older]() mutable {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                             done(unwrap(reply.arguments().constFirst()));
                         } else if (!older && reply.type() == QDBusMessage::ErrorMessage
                                    && reply.errorName()
                                           == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
                             readPortal(nameSpace, key, context, std::move(done), true);
                         }
                     });
}

// color-scheme: 1 prefers dark, 2 prefers light, 0 states no preference.
std::optional<QORColorScheme> schemeFromPortal(const QVariant& value)
{
    bool ok = false;
    const uint v = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (v == 1)
        return QORColorScheme::dark;
    if (v == 2)
        return QORColorScheme::light;
    return std::nullopt;
}

} // namespace

QORAppearancePolicy QORAppearance::policy()
{
    return g_policy;
}

void QORAppearance::setPolicy(QORAppearancePolicy policy)
{
    g_policy = policy;
}

std::optional<QORColorScheme> QORAppearance::preferredColorScheme()
{
    if (g_policy == QORAppearancePolicy::darkOnly)
        return QORColorScheme::dark;
    return std::nullopt;
}

QORAppearanceState& QORAppearanceState::instance()
{
    static QORAppearanceState* state = new QORAppearanceState;
    return *state;
}

QORAppearanceState::QORAppearanceState()
{
    // The platform palette as it was before the kit replaced it is the
    // fallback answer to "does the desktop use a dark scheme".
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        m_system = window.lightnessF() < 0.5 ? QORColorScheme::dark : QORColorScheme::light;
    }
    // No parent: the one instance lives as long as the process, so a colour
    // looked up while the application object is torn down (or after) never
    // reads a destroyed object.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setPalette(QORTheme::palette(m_system));
}

QORColorScheme QORAppearanceState::colorScheme() const
{
    return m_override.value_or(m_system);
}

void QORAppearanceState::setOverride(std::optional<QORColorScheme> scheme)
{
    const QORColorScheme before = colorScheme();
    m_override = scheme;
    applyScheme(before);
}

void QORAppearanceState::setSystemColorScheme(QORColorScheme scheme)
{
    const QORColorScheme before = colorScheme();
    m_system = scheme;
    applyScheme(before);
}

void QORAppearanceState::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
}

void QORAppearanceState::applyScheme(QORColorScheme before)
{
    if (colorScheme() == before)
        return;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(QORTheme::palette(colorScheme()));
        const auto widgets = QApplication::allWidgets();
        for (QWidget* w : widgets) {
            // A widget with its own style sheet keeps the palette it was
            // polished with; setting the sheet again resolves it against the
            // new one, so its text follows the appearance too.
            if (const QString sheet = w->styleSheet(); !sheet.isEmpty()) {
                w->setStyleSheet(QString());
                w->setStyleSheet(sheet);
            }
            w->update();
        }
    }
    Q_EMIT changed();
}

void QORAppearanceState::followSystem()
{
    if (m_following)
        return;
    m_following = true;
    // The bus finds the slot by its argument types' names, and a type's name
    // is known only once the type has been registered.
    qRegisterMetaType<QDBusVariant>();
    // Listening first: a change signalled before an answer arrives is newer
    // than that answer, which is then dropped.
    QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kPortalInterface,
                                          QStringLiteral("SettingChanged"), this,
                                          SLOT(onPortalSettingChanged(QString,QString,QDBusVariant)));
    readPortal(kAppearanceNamespace, kColorSchemeKey, this, [this](const QVariant& value) {
        if (m_schemeSignalled)
            return;
        if (const auto scheme = schemeFromPortal(value))
            setSystemColorScheme(*scheme);
    });
    readPortal(kInterfaceNamespace, kAnimationsKey, this, [this](const QVariant& value) {
        if (!m_motionSignalled && value.canConvert<bool>())
            m_reduceMotion = !value.toBool();
    });
}

void QORAppearanceState::onPortalSettingChanged(const QString& nameSpace, const QString& key,
                                                const QDBusVariant& value)
{
    const QVariant v = unwrap(value.variant());
    if (nameSpace == kAppearanceNamespace && key == kColorSchemeKey) {
        m_schemeSignalled = true;
        // "No preference" means the desktop's default, which is light.
        setSystemColorScheme(schemeFromPortal(v).value_or(QORColorScheme::light));
    } else if (nameSpace == kInterfaceNamespace && key == kAnimationsKey && v.canConvert<bool>()) {
        m_motionSignalled = true;
        m_reduceMotion = !v.toBool();
    }
}
