#include "Backup/Model/BackupJobListLock.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "OS/SingleInstance.h"
#include "TempHome.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

namespace {

struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

QProcessEnvironment headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

Result runBinary(const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(headless());
    p.start(qEnvironmentVariable("CORVANE_BINARY"), args);
    p.waitForFinished(20000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

class ProgramEntryTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recognisesTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("backup");
        QTest::newRow("list jobs") << QStringList{"corvane", "--backup-list-jobs"} << true;
        QTest::newRow("bare prefix") << QStringList{"corvane", "--backup-"} << true;
        QTest::newRow("no hyphen") << QStringList{"corvane", "--backup"} << false;
        QTest::newRow("program only") << QStringList{"corvane"} << false;
        QTest::newRow("second argument") << QStringList{"corvane", "-x", "--backup-list-jobs"} << false;
        QTest::newRow("case") << QStringList{"corvane", "--Backup-list-jobs"} << false;
    }
    void recognisesTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, backup);
        QCOMPARE(BackupCommandLine::isBackupInvocation(args), backup);
    }

    void unknownVerbPrintsUsageWithoutDisplay_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::newRow("unknown") << "--backup-nothing";
        QTest::newRow("bare prefix") << "--backup-";
    }
    void unknownVerbPrintsUsageWithoutDisplay()
    {
        QFETCH(QString, verb);
        TempHome home;
        const Result r = runBinary({verb});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QString::fromUtf8(r.err), "error: " + BackupCommandLine::usageText() + "\n");
    }

    void windowModeHoldsTheLockAndJobVerbsAreRefused()
    {
        TempHome home;
        QProcess window;
        QProcessEnvironment env = headless();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(env);
        window.start(qEnvironmentVariable("CORVANE_BINARY"), {"--backup"});
        QVERIFY(window.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(os::SingleInstance::isHeldByAnotherProcess(), 15000);
        QCOMPARE(window.state(), QProcess::Running); // "--backup" opened the window

        const Result refused = runBinary({"--backup-create-job"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(QString::fromUtf8(refused.err),
                 "error: " + BackupCommandLine::Failure::appOpen().message() + "\n");
        QVERIFY(refused.err.contains("Corvane is open. Quit it first"));
        window.kill();
        window.waitForFinished();
    }

    // A second launch brings the open window forward and exits; it never
    // opens a second window that holds no lock.
    void secondLaunchShowsTheOpenWindowAndExits()
    {
        TempHome home;
        QProcessEnvironment env = headless();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(first.waitForStarted());
        auto stopFirst = qScopeGuard([&] {
            first.kill();
            first.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(os::SingleInstance::isHeldByAnotherProcess(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(os::SingleInstance::socketPath(os::SingleInstance::defaultLockPath())),
                                 15000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(second.waitForStarted());
        QVERIFY2(second.waitForFinished(30000), "the second launch kept running");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        // Asked again from here, the open window answers as well.
        QCOMPARE(os::SingleInstance::askHolderToShowWindow(), os::SingleInstance::ShowAnswer::shown);
    }

    // The lock is per user, so a launch from another login session (another
    // display, or none, as over ssh) finds the window of the first. It can't
    // show it there: it says where the window is and exits without waiting.
    void secondLaunchFromAnotherSessionSaysWhereTheWindowIs()
    {
        TempHome home;
        QProcessEnvironment env = headless();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DISPLAY", ":4242"); // the first session's display, for the window to name
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(first.waitForStarted());
        auto stopFirst = qScopeGuard([&] {
            first.kill();
            first.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(os::SingleInstance::socketPath(os::SingleInstance::defaultLockPath())),
                                 15000);

        // A terminal of another login: no display at all.
        const Result second = runBinary({});
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.startsWith("Corvane is already open in another session."), second.err.constData());
        QCOMPARE(first.state(), QProcess::Running);
        // From the first session's display it is shown.
        QCOMPARE(os::SingleInstance::askHolderToShowWindow(os::SingleInstance::defaultLockPath(), 20000,
                                                           os::SingleInstance::Session::of({}, ":4242.0")),
                 os::SingleInstance::ShowAnswer::shown);
    }

    // A window started while a command changes the job list waits for it
    // before it reads the list; a second launch meanwhile waits for the
    // window instead of reporting one that didn't answer, and is answered
    // only once the window is up.
    void windowWaitsForAJobListChange()
    {
        TempHome home;
        BackupJobListLock verb;
        QVERIFY(verb.lock(0));
        QProcessEnvironment env = headless();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess window;
        window.setProcessEnvironment(env);
        window.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(window.waitForStarted());
        auto stop = qScopeGuard([&] {
            window.kill();
            window.waitForFinished();
        });
        const QString socket = os::SingleInstance::socketPath(os::SingleInstance::defaultLockPath());
        QTRY_VERIFY_WITH_TIMEOUT(os::SingleInstance::isHeldByAnotherProcess(), 15000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(qEnvironmentVariable("CORVANE_BINARY"), QStringList());
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 15000);
        // No window yet, so nobody hears that it was shown.
        QCOMPARE(os::SingleInstance::askHolderToShowWindow(os::SingleInstance::defaultLockPath(), 3000),
                 os::SingleInstance::ShowAnswer::none);
        QCOMPARE(second.state(), QProcess::Running);

        verb.unlock();
        QVERIFY2(second.waitForFinished(60000), "the second launch kept running");
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        QCOMPARE(window.state(), QProcess::Running);
        QCOMPARE(os::SingleInstance::askHolderToShowWindow(), os::SingleInstance::ShowAnswer::shown);
    }
};

QTEST_GUILESS_MAIN(ProgramEntryTests)
#include "ProgramEntryTests.moc"
