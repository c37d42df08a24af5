// The real program under a real X server with a fresh home: the Welcome
// sheet comes first, accepting it brings the tool-setup sheet, and that
// sheet, once closed, never comes back. Needs CORVANE_TEST_DISPLAY (the test
// command starts Xvfb) and xdotool. With CORVANE_SHOT_DIR set, it also
// leaves screenshots of the Welcome sheet and Home there.
#include "Backup/Model/BackupJobStore.h"
#include "DisplayWindows.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

using DisplayWindows::run;

QString window(const QString& pattern) { return DisplayWindows::find(pattern); }

void shoot(const QString& name)
{
    const QString dir = qEnvironmentVariable("CORVANE_SHOT_DIR");
    if (!dir.isEmpty())
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + u'/' + name});
}

class App {
public:
    App()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("CORVANE_TEST_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_process.setProcessEnvironment(env);
        m_process.start(qEnvironmentVariable("CORVANE_BINARY"), {});
    }
    QProcess& process() { return m_process; }
    ~App()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

} // namespace

class FrontDoorLaunchTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_TEST_DISPLAY"))
            QSKIP("CORVANE_TEST_DISPLAY is not set: the launch test needs a real X server (scripts/test starts one).");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/install-deps installs it).");
        qputenv("DISPLAY", qgetenv("CORVANE_TEST_DISPLAY"));
    }

    void welcomeThenToolSetupOnce()
    {
        TempHome home;
        {
            // A failed backup, for Home's attention list.
            BackupJobStore store(os::UserDefaults::standard());
            BackupJob job;
            job.id = QUuid::createUuid();
            job.name = QStringLiteral("Documents");
            store.save(job);
            BackupOutcome failed;
            failed.date = QDateTime::currentDateTimeUtc();
            failed.message = QStringLiteral("The connection to the server was lost.");
            store.recordOutcome(failed, job.id);
        }
        const QString promptKey = QStringLiteral("toolSetupPromptDone");
        {
            App app;
            QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("^Welcome to Corvane$")).isEmpty(), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("^Corvane Beta$")).isEmpty(), 20000);
            // Only the Welcome sheet: the tool setup waits for the policy.
            QVERIFY(window(QStringLiteral("^Set Up Tools$")).isEmpty());
            shoot(QStringLiteral("welcome.png"));

            QVERIFY(DisplayWindows::pressUntil(QStringLiteral("^Welcome to Corvane$"), QStringLiteral("Return"),
                                               [] { return window(QStringLiteral("^Welcome to Corvane$")).isEmpty(); }));
            QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("^Set Up Tools$")).isEmpty(), 20000);
            os::UserDefaults::resetStandard();
            QCOMPARE(os::UserDefaults::standard().boolValue(QStringLiteral("policyAccepted")), true);

            QVERIFY(DisplayWindows::pressUntil(QStringLiteral("^Set Up Tools$"), QStringLiteral("Escape"),
                                               [] { return window(QStringLiteral("^Set Up Tools$")).isEmpty(); }));
            QTRY_VERIFY_WITH_TIMEOUT(
                (os::UserDefaults::resetStandard(), os::UserDefaults::standard().boolValue(promptKey) == true), 20000);
            shoot(QStringLiteral("home.png"));
        }
        {
            // The next launch shows neither sheet: the main window is mapped
            // in the same turn the sheets are decided.
            App app;
            QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("^Corvane Beta$")).isEmpty(), 60000);
            QTest::qWait(1500);
            QVERIFY(window(QStringLiteral("^Set Up Tools$")).isEmpty());
            QVERIFY(window(QStringLiteral("^Welcome to Corvane$")).isEmpty());
        }
    }

    // Logout sends SIGTERM; a sheet that refuses to close must not keep the
    // program running.
    void terminationEndsTheProgramWhileTheWelcomeSheetIsOpen()
    {
        TempHome home;
        App app;
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("^Welcome to Corvane$")).isEmpty(), 60000);
        app.process().terminate();
        QTRY_COMPARE_WITH_TIMEOUT(app.process().state(), QProcess::NotRunning, 30000);
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(FrontDoorLaunchTests)
#include "FrontDoorLaunchTests.moc"
