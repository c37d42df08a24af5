// The desktop's colour scheme comes from the settings portal on the session
// bus. The stand-in portal is this program run again with --portal, so it
// answers from a process of its own as the real one does: its colour-scheme
// answer comes late, and in one case after a change it signals first.
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORTheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstring>

namespace {
const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
// The appearance asks the portal once per process.
bool g_followed = false;
} // namespace

class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // "late": the colour scheme (dark) is answered a moment after it is asked.
    // "signalled-first": before that answer the portal signals a change to
    // light, and after it a change of the animation setting.
    QString mode;

    void signalChange(const QString& nameSpace, const QString& key, const QVariant& value)
    {
        QDBusMessage message = QDBusMessage::createSignal(kPortalObject, kSettings, QStringLiteral("SettingChanged"));
        message << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection::sessionBus().send(message);
    }

public Q_SLOTS:
    // The test's own handle: the portal signals a change of the colour scheme.
    void SignalScheme(uint value)
    {
        signalChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), value);
    }

    QDBusVariant ReadOne(const QString& nameSpace, const QString& key)
    {
        if (key == QStringLiteral("enable-animations"))
            return QDBusVariant(false);
        if (nameSpace != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme"))
            return QDBusVariant(QString());
        setDelayedReply(true);
        const QDBusMessage asked = message();
        QTimer::singleShot(300, this, [this, asked] {
            if (mode == QStringLiteral("signalled-first"))
                signalChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
            QDBusConnection::sessionBus().send(asked.createReply(QVariant::fromValue(QDBusVariant(1u))));
            if (mode == QStringLiteral("signalled-first"))
                signalChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
        });
        return {};
    }
};

class KitAppearancePortalTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void followsThePortalAndItsChanges();
    void aChangeSignalledBeforeTheAnswerWins();

private:
    bool startPortal(const QString& mode);
    QProcess m_portal;
};

bool KitAppearancePortalTests::startPortal(const QString& mode)
{
    m_portal.setProgram(QCoreApplication::applicationFilePath());
    m_portal.setArguments({QStringLiteral("--portal"), mode});
    m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
    m_portal.start();
    if (!m_portal.waitForStarted())
        return false;
    auto* bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer waited;
    waited.start();
    while (!bus->isServiceRegistered(kPortalName).value()) {
        if (waited.elapsed() > 20000 || m_portal.state() != QProcess::Running)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void KitAppearancePortalTests::init()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus");
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalName).value())
        QSKIP("a settings portal already runs on this bus");
    auto& state = QORAppearanceState::instance();
    state.setOverride(std::nullopt);
    state.setSystemColorScheme(QORColorScheme::light);
    state.setReduceMotion(false);
}

void KitAppearancePortalTests::cleanup()
{
    m_portal.kill();
    m_portal.waitForFinished();
}

void KitAppearancePortalTests::followsThePortalAndItsChanges()
{
    QVERIFY(startPortal(QStringLiteral("late")));
    auto& state = QORAppearanceState::instance();
    g_followed = true;
    // Asking waits for nothing: the late answer is applied when it comes.
    state.followSystem();
    QCOMPARE(state.colorScheme(), QORColorScheme::light);
    QTRY_COMPARE(state.colorScheme(), QORColorScheme::dark);
    QVERIFY(state.reduceMotion());
    QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QStringLiteral("#060d1f"));

    QSignalSpy changed(&state, &QORAppearanceState::changed);
    const auto signal = [](uint value) {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalName, kPortalObject, kSettings,
                                                           QStringLiteral("SignalScheme"));
        call << value;
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    };
    QVERIFY(signal(2));
    QTRY_COMPARE(state.colorScheme(), QORColorScheme::light);
    QCOMPARE(QORTheme::accent().color().name(), QStringLiteral("#1b4f82"));
    QCOMPARE(changed.count(), 1);
    // The application's own choice wins over the desktop's.
    state.setOverride(QORColorScheme::dark);
    QVERIFY(signal(1));
    QTRY_COMPARE(state.systemColorScheme(), QORColorScheme::dark);
    QVERIFY(signal(2));
    QTRY_COMPARE(state.systemColorScheme(), QORColorScheme::light);
    QCOMPARE(state.colorScheme(), QORColorScheme::dark);
}

void KitAppearancePortalTests::aChangeSignalledBeforeTheAnswerWins()
{
    if (g_followed)
        QSKIP("needs a process of its own (its own test entry runs it alone)");
    QVERIFY(startPortal(QStringLiteral("signalled-first")));
    auto& state = QORAppearanceState::instance();
    g_followed = true;
    state.followSystem();
    // The animation change is signalled after the answer, so it is seen after it.
    QTRY_VERIFY(state.reduceMotion());
    QTRY_VERIFY(!state.reduceMotion());
    QCOMPARE(state.colorScheme(), QORColorScheme::light);
}

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--portal") == 0) {
        QCoreApplication app(argc, argv);
        FakeSettingsPortal portal;
        portal.mode = QString::fromLocal8Bit(argv[2]);
        auto bus = QDBusConnection::sessionBus();
        if (!bus.registerObject(kPortalObject, &portal, QDBusConnection::ExportAllSlots)
            || !bus.registerService(kPortalName))
            return 1;
        return app.exec();
    }
    QApplication app(argc, argv);
    KitAppearancePortalTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "KitAppearancePortalTests.moc"
