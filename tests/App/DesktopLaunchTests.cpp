// The real program under a real X server: what a dock sees of its window,
// and what a launch from another login session says. Needs
// CORVANE_TEST_DISPLAY (the test command starts Xvfb), xdotool and xprop.
// With CORVANE_SHOT_DIR set, it leaves a screenshot of the message there.
#include "DisplayWindows.h"
#include "OS/SingleInstance.h"
#include "TempHome.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

namespace {

using DisplayWindows::run;

QString window(const QString& pattern) { return DisplayWindows::find(pattern); }

// One property of a window as xprop prints its value ("\"a\", \"b\"" for a list).
QString windowProperty(const QString& windowID, const QString& name)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowID, name}).section(QStringLiteral(" = "), 1);
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

QProcessEnvironment onTestDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("CORVANE_TEST_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

} // namespace

class DesktopLaunchTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_TEST_DISPLAY"))
            QSKIP("CORVANE_TEST_DISPLAY is not set: these tests need a real X server (scripts/test starts one).");
        for (const char* tool : {"xdotool", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("xdotool or xprop is not installed (scripts/install-deps installs them).");
        }
        // For xdotool and xprop.
        qputenv("DISPLAY", qgetenv("CORVANE_TEST_DISPLAY"));
    }

    // A dock matches the window to the desktop entry by the entry's
    // StartupWMClass (the window's class) or by the entry's name the window
    // carries; both must name what is installed.
    void theWindowNamesItsDesktopEntry()
    {
        TempHome home;
        QProcess app;
        app.setProcessEnvironment(onTestDisplay());
        app.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(app.waitForStarted());
        auto stopApp = qScopeGuard([&] { stop(app); });
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = window(QStringLiteral("^Corvane Beta$"))).isEmpty(), 60000);

        const QString entry = QStringLiteral("org.corvane.Corvane");
        QCOMPARE(windowProperty(id, QStringLiteral("WM_CLASS")).section(QStringLiteral(", "), 1), QStringLiteral("\"Corvane\""));
        QCOMPARE(windowProperty(id, QStringLiteral("_GTK_APPLICATION_ID")), u'"' + entry + u'"');
        QCOMPARE(windowProperty(id, QStringLiteral("_KDE_NET_WM_DESKTOP_FILE")), u'"' + entry + u'"');

        // The entry's StartupWMClass is that class.
        QFile desktop(qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/resources/desktop/app.desktop.in"));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        QVERIFY(desktop.readAll().contains("\nStartupWMClass=@CORVANE_PRODUCT_NAME@\n"));
    }

    // The lock is per user: a launch on another display finds the window of
    // the first session, can't show it here, and says so in a message.
    void aLaunchFromAnotherSessionSaysWhereTheWindowIs()
    {
        TempHome home;
        QProcessEnvironment firstSession = QProcessEnvironment::systemEnvironment();
        firstSession.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        firstSession.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        QProcess first;
        first.setProcessEnvironment(firstSession);
        first.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(first.waitForStarted());
        auto stopFirst = qScopeGuard([&] { stop(first); });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(os::SingleInstance::socketPath(os::SingleInstance::defaultLockPath())),
                                 30000);

        QProcess second;
        second.setProcessEnvironment(onTestDisplay());
        second.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(second.waitForStarted());
        auto stopSecond = qScopeGuard([&] { stop(second); });
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("^Corvane$")).isEmpty(), 60000);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += second.readAllStandardError()).contains("Corvane is already open in another session."),
                                 20000);
        if (const QString dir = qEnvironmentVariable("CORVANE_SHOT_DIR"); !dir.isEmpty())
            run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                           dir + QStringLiteral("/another-session.png")});

        QVERIFY2(DisplayWindows::pressUntil(QStringLiteral("^Corvane$"), QStringLiteral("Return"),
                                            [&] { return second.state() == QProcess::NotRunning; }),
                 "the message stayed open");
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(first.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(DesktopLaunchTests)
#include "DesktopLaunchTests.moc"
