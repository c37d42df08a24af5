// The desktop's colour scheme comes from the settings portal on the session
// bus. A stand-in portal object on the test's private bus answers the read and
// sends the change signal the way the portal does.
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORTheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 1;
    int reads = 0;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key)
    {
        ++reads;
        if (nameSpace == QStringLiteral("org.freedesktop.appearance") && key == QStringLiteral("color-scheme"))
            return QDBusVariant(colorScheme);
        if (nameSpace == QStringLiteral("org.gnome.desktop.interface") && key == QStringLiteral("enable-animations"))
            return QDBusVariant(false);
        return QDBusVariant(QString());
    }
};

class KitAppearancePortalTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsThePortalAndItsChanges();
};

void KitAppearancePortalTests::followsThePortalAndItsChanges()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus");
    FakeSettingsPortal portal;
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                               QDBusConnection::ExportAllSlots));
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        QSKIP("a settings portal already runs on this bus");

    auto& state = QORAppearanceState::instance();
    state.setOverride(std::nullopt);
    state.setSystemColorScheme(QORColorScheme::light);
    state.followSystem();
    QVERIFY(portal.reads >= 1);
    QCOMPARE(state.colorScheme(), QORColorScheme::dark);
    QVERIFY(state.reduceMotion());
    QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QStringLiteral("#060d1f"));

    QSignalSpy changed(&state, &QORAppearanceState::changed);
    auto signal = [&](uint value) {
        QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.portal.Settings"),
                                                          QStringLiteral("SettingChanged"));
        message << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(bus.send(message));
    };
    signal(2);
    QTRY_COMPARE(state.colorScheme(), QORColorScheme::light);
    QCOMPARE(QORTheme::accent().color().name(), QStringLiteral("#1b4f82"));
    QCOMPARE(changed.count(), 1);
    // The application's own choice wins over the desktop's.
    state.setOverride(QORColorScheme::dark);
    signal(2);
    QTest::qWait(50);
    QCOMPARE(state.colorScheme(), QORColorScheme::dark);
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

QTEST_MAIN(KitAppearancePortalTests)
#include "KitAppearancePortalTests.moc"
