// The tray icon in a real tray: needs the X server that scripts/test starts
// (CORVANE_TEST_DISPLAY) and the tray host trayer; without them it skips.
#include "App/AppSettings.h"
#include "OS/Dock.h"
#include "OS/UserDefaults.h"
#include "System/ProcessSampler.h"
#include "System/TelemetryHub.h"
#include "System/UI/MenuBarController.h"
#include "TempHome.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

class TrayHostTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconSitsInTheTrayAndKeepsTheAppRunning()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("CORVANE_TEST_DISPLAY is not set: the tray needs a real X server (scripts/test starts Xvfb).");
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (trayer.isEmpty())
            QSKIP("trayer is not installed (scripts/install-deps installs it).");
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        AppSettings settings(defaults);
        TelemetryHub hub(home.path());
        MenuBarController::Sources sources;
        sources.hub = &hub;
        sources.settings = &settings;

        // No tray host yet: the icon is not shown, so closing the window ends the app.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        hub.start(3600);
        {
            MenuBarController noTray(sources, {});
            QVERIFY(!noTray.isTrayShown());
            QVERIFY(!os::Dock::keepsRunningWhenWindowCloses(false, noTray.isTrayShown()));
            // Nothing shows readings: none are taken.
            QVERIFY(!hub.isTicking());
        }

        QProcess host;
        host.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request")});
        QVERIFY(host.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            host.terminate();
            if (!host.waitForFinished(5000))
                host.kill();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
        MenuBarController controller(sources, {});
        QVERIFY(controller.isTrayShown());
        QVERIFY(controller.toolTip().startsWith(QStringLiteral("Corvane — live system status\n")));
        QCOMPARE(controller.trayIcon()->contextMenu(), controller.menu());
        QVERIFY(os::Dock::keepsRunningWhenWindowCloses(false, controller.isTrayShown()));
        QVERIFY(!os::Dock::keepsRunningWhenWindowCloses(true, controller.isTrayShown()));

        // The icon's colour and tooltip follow the readings while it shows
        // any; with every reading switched off it needs none.
        QVERIFY(hub.isTicking());
        settings.setMenuBarShowsCPU(false);
        settings.setMenuBarShowsRAM(false);
        settings.setMenuBarShowsDisk(false);
        settings.setMenuBarShowsNetwork(false);
        QTRY_VERIFY_WITH_TIMEOUT(!hub.isTicking(), 30000);
        settings.setMenuBarShowsNetwork(true);
        QTRY_VERIFY_WITH_TIMEOUT(hub.isTicking(), 30000);
    }
};

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("CORVANE_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TrayHostTests tests;
    return QTest::qExec(&tests, argc, argv);
}
#include "TrayHostTests.moc"
