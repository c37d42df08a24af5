/*
 * Exercises the lock folder that keeps two runs of one backup job apart, then the application's
 * launcher mode that starts a job's runner script. The lock tests write an owner file by hand, or
 * let acquire write it, and compare who gets the lock and which process id is reported as busy.
 * Real processes play the owners: a reaped child, the test's parent, sleep and rclone. For the
 * race the test binary starts itself with --claim, and main sends those copies to claimantMain
 * instead of the test runner. The launcher tests need CORVANE_BINARY to name the application.
 */
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "OS/ChildProcess.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Goes with every claim in these tests. An owner file whose third line is "runner" counts as live
// only if its process is running this job's script, so a living process of another kind does not
// hold the lock.
const QString runnerName = QStringLiteral("run-backup-test.sh");

// A process identifier that belonged to a process that has ended.
qint64 deadPID()
{
    // The child ends at once with _exit, which skips the exit handlers and buffered output it
    // shares with the test. Waiting for it matters: until it is reaped, a zombie still occupies
    // the identifier and would look like an existing process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Builds a lock as an earlier owner would have left it: a folder holding a file named pid, one
// value a line, in the order process id, start time in seconds, kind of owner and, for an
// application, the id of its rclone. Empty text makes a lock without an owner. A failed QVERIFY in
// here leaves only this helper, so the calling test goes on.
void writeOwnerFile(const QString& lock, const QByteArray& text)
{
    QDir().mkpath(lock);
    QFile file(lock + QStringLiteral("/pid"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Call this after writeOwnerFile, since creating the pid file inside the folder sets the folder's
// modification time to the present.
void setModified(const QString& path, qint64 seconds)
{
    struct utimbuf times{};
    times.actime = time_t(seconds);
    times.modtime = time_t(seconds);
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Keeps the system's real probes and replaces only the clock, so a test can let a lock age by
// hours without waiting.
BackupLockProbe::Probes probesAt(const QDateTime& now)
{
    auto probes = BackupLockProbe::Probes::system();
    probes.now = [now] { return now; };
    return probes;
}

// The test binary plays the application in the claimant processes.
bool sameProgram(qint64 pid)
{
    // Without this replacement a claimant would be judged by the rule for the real application,
    // which the test binary does not satisfy by its path.
    return BackupLockProbe::executablePath(pid) == BackupLockProbe::executablePath(::getpid());
}

int claimantMain(const char* lock)
{
    // Runs before any QCoreApplication exists, so nothing here may depend on an event loop; the
    // wait below is a plain sleep for that reason.
    auto probes = BackupLockProbe::Probes::system();
    probes.isApp = sameProgram;
    const auto result = BackupLockProbe::acquire(QString::fromLocal8Bit(lock), runnerName, probes);
    std::printf("%s\n", result.acquired ? "acquired" : "busy");
    std::fflush(stdout);
    // The winner holds on until the test has every other answer: a winner
    // that ended first would leave a dead owner, whose lock the next
    // claimant rightly takes over. A limit keeps a lost test from leaving it behind.
    const QString release = QString::fromLocal8Bit(lock) + QStringLiteral(".release");
    // A loser skips the loop and ends at once. A winner looks for the release file every 20 ms,
    // 6000 times, which is about 120 s and so longer than the 60 s the test waits for the losers.
    for (int i = 0; result.acquired && i < 6000 && !QFileInfo::exists(release); ++i)
        ::usleep(20000);
    return 0;
}

os::ChildSpec launcherSpec(const QUuid& id)
{
    os::ChildSpec spec;
    // The variable is read on each call; when it is unset the program name is empty and the
    // launcher tests cannot start anything.
    spec.program = QString::fromLocal8Bit(qgetenv("CORVANE_BINARY"));
    spec.arguments = {QStringLiteral("--backup-run-scheduled"), id.toString(QUuid::WithoutBraces)};
    spec.timeLimitMs = 60000;
    return spec;
}

} // namespace

class BackupRunLockTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshLockAndOwnRewrite()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("qor-backup-X.lock"));
        // No folder means no snapshot, which is different from a lock whose owner file is empty.
        QVERIFY(!BackupLockProbe::snapshot(lock));
        QCOMPARE(BackupLockProbe::acquire(lock, runnerName), (BackupLockProbe::Acquired{true, std::nullopt}));
        auto snap = BackupLockProbe::snapshot(lock);
        // The three lines are the process id, the start time and the kind of owner. The fourth,
        // rclone's id, appears only after writeOwner is given one.
        QCOMPARE(snap->lines.size(), 3);
        QCOMPARE(snap->pid(), qint64(::getpid()));
        QCOMPARE(snap->lines.at(2), QStringLiteral("app"));
        const QString start = snap->lines.at(1);
        // The start time is the moment of claiming, in seconds; a minute of slack covers a slow
        // machine.
        QVERIFY(qAbs(start.toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);

        // This process holding it: busy with its own id.
        QCOMPARE(BackupLockProbe::acquire(lock, runnerName), (BackupLockProbe::Acquired{false, qint64(::getpid())}));
        // A second write keeps the start time and adds rclone.
        QVERIFY(BackupLockProbe::writeOwner(lock, 4242));
        snap = BackupLockProbe::snapshot(lock);
        QCOMPARE(snap->lines, (QStringList{QString::number(::getpid()), start, QStringLiteral("app"),
                                           QStringLiteral("4242")}));
        QCOMPARE(snap->rclonePID(), qint64(4242));
        BackupLockProbe::release(lock);
        QVERIFY(!QFileInfo::exists(lock));
    }

    void takeoverRules()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("qor-backup-Y.lock"));

        // A dead owner is taken over at once, leaving the marker of its token.
        const qint64 dead = deadPID();
        // The marker's name joins the two first lines of the owner file, so for a dead process
        // 4711 it would be takeover.4711-1700000000. It stays inside the lock after the takeover,
        // which is why the folder is removed before the next case.
        writeOwnerFile(lock, QByteArray::number(dead) + "\n1700000000\nrunner\n");
        QVERIFY(BackupLockProbe::acquire(lock, runnerName).acquired);
        QVERIFY(QFileInfo(lock + QStringLiteral("/takeover.") + QString::number(dead) + QStringLiteral("-1700000000"))
                    .isDir());
        QDir(lock).removeRecursively();

        // A living process that is not this job's runner (a reused id) is not live.
        writeOwnerFile(lock, QByteArray::number(::getppid()) + "\n1\nrunner\n");
        QVERIFY(BackupLockProbe::acquire(lock, runnerName).acquired);
        QDir(lock).removeRecursively();

        // Release by someone else leaves the lock alone.
        writeOwnerFile(lock, QByteArray::number(::getppid()) + "\n1\nrunner\n");
        BackupLockProbe::release(lock);
        QVERIFY(QFileInfo(lock).isDir());
        QDir(lock).removeRecursively();

        // An application that quit while its rclone still runs: busy with the application's id.
        os::ChildProcess rclone;
        int finished = 0;
        connect(&rclone, &os::ChildProcess::finished, this, [&] { ++finished; });
        os::ChildSpec spec;
        spec.program = QStringLiteral("rclone");
        // Port 0 lets the system choose a free one, so rclone's server keeps running without
        // clashing with another. The configuration path names a file that does not exist, which
        // keeps the user's own remotes out of the test.
        spec.arguments = {QStringLiteral("rcd"), QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:0")};
        spec.environment = os::systemEnvironment();
        spec.environment->insert(QStringLiteral("RCLONE_CONFIG"), dir.filePath(QStringLiteral("none.conf")));
        rclone.start(spec);
        QTRY_VERIFY_WITH_TIMEOUT(rclone.processID() > 0, 10000);
        writeOwnerFile(lock, QByteArray::number(dead) + "\n1\napp\n" + QByteArray::number(rclone.processID()) + "\n");
        // A process id can be known before the new program has replaced the forked copy, and the
        // command line then still shows the test binary. Claiming that early could find no rclone
        // under that id and take the lock over.
        QTRY_VERIFY_WITH_TIMEOUT(BackupLockProbe::commandLine(rclone.processID()).value_or(QString()).contains(QLatin1String("rclone")),
                                 10000);
        QCOMPARE(BackupLockProbe::acquire(lock, runnerName), (BackupLockProbe::Acquired{false, dead}));
        rclone.cancel();
        // The loop has to see the end of rclone before the locals captured by the lambda go out of
        // scope.
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 20000);
        QDir(lock).removeRecursively();
    }

    // An application owner holds the lock as long as it runs, wherever it
    // was started from (a window from a build folder, the command line
    // deleting the job) and with no rclone of its own (between two rclone
    // steps); a process that started after the lock was written has only
    // been given the old owner's identifier again.
    void applicationOwnerFromAnywhere()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("qor-backup-W.lock"));
        os::ChildProcess owner;
        int finished = 0;
        connect(&owner, &os::ChildProcess::finished, this, [&] { ++finished; });
        os::ChildSpec spec;
        spec.program = QStringLiteral("sleep");
        spec.arguments = {QStringLiteral("60")};
        owner.start(spec);
        QTRY_VERIFY_WITH_TIMEOUT(owner.processID() > 0, 10000);
        const QByteArray pid = QByteArray::number(owner.processID());
        const qint64 now = QDateTime::currentSecsSinceEpoch();

        // The owner started no later than the lock was written, so it is accepted as the process
        // that wrote it, although it is only sleep and has no rclone line.
        writeOwnerFile(lock, pid + "\n" + QByteArray::number(now) + "\napp\n");
        QCOMPARE(BackupLockProbe::acquire(lock, runnerName), (BackupLockProbe::Acquired{false, owner.processID()}));
        QVERIFY(BackupLockProbe::ownerIsLive(*BackupLockProbe::snapshot(lock), runnerName));

        // Same living process, but the lock now claims to be an hour older than it. A process
        // cannot have written a lock before it started, so the id counts as reused.
        writeOwnerFile(lock, pid + "\n" + QByteArray::number(now - 3600) + "\napp\n");
        QVERIFY(BackupLockProbe::acquire(lock, runnerName).acquired);
        QCOMPARE(BackupLockProbe::snapshot(lock)->pid(), qint64(::getpid()));
        owner.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 20000);
    }

    void ownerlessLockAges()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("qor-backup-Z.lock"));
        writeOwnerFile(lock, QByteArray());
        const qint64 made = 1700000000;
        // With no owner to ask, the folder's modification time is the only measure of age, and it
        // also ends up in the marker's name.
        setModified(lock, made);
        const QDateTime fiveHours = QDateTime::fromSecsSinceEpoch(made + 5 * 3600, Qt::UTC);
        const QDateTime sevenHours = QDateTime::fromSecsSinceEpoch(made + 7 * 3600, Qt::UTC);
        // At five hours the lock is still respected, and busy comes back without a process id
        // because none was recorded. This refused claim must leave the folder's time alone, or the
        // claim at seven hours would see a young lock.
        QCOMPARE(BackupLockProbe::acquire(lock, runnerName, probesAt(fiveHours)), BackupLockProbe::Acquired{});
        QVERIFY(BackupLockProbe::acquire(lock, runnerName, probesAt(sevenHours)).acquired);
        QVERIFY(QFileInfo(lock + QStringLiteral("/takeover.nopid-1700000000")).isDir());
    }

    void racingClaimants()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("qor-backup-R.lock"));
        // Starting from a dead owner makes the six compete in the takeover, not in the simpler
        // creation of a new folder.
        writeOwnerFile(lock, QByteArray::number(deadPID()) + "\n5\nrunner\n");
        std::vector<std::unique_ptr<os::ChildProcess>> claimants;
        QStringList answers;
        int done = 0;
        for (int i = 0; i < 6; ++i) {
            auto child = std::make_unique<os::ChildProcess>();
            connect(child.get(), &os::ChildProcess::finished, this, [&](const os::ChildResult& result) {
                answers << QString::fromUtf8(result.standardOutput).trimmed();
                ++done;
            });
            claimants.push_back(std::move(child));
        }
        // Starting is kept apart from the setup above so the processes begin as close together as
        // possible.
        for (auto& child : claimants) {
            os::ChildSpec spec;
            spec.program = QCoreApplication::applicationFilePath();
            spec.arguments = {QStringLiteral("--claim"), lock};
            spec.timeLimitMs = 60000;
            child->start(spec);
        }
        // Five ends are expected while the winner still holds on. If two claimants had won, only
        // four would end and this wait would run out.
        QTRY_COMPARE_WITH_TIMEOUT(done, 5, 60000);
        QCOMPARE(answers.count(QStringLiteral("busy")), 5);
        QFile(lock + QStringLiteral(".release")).open(QIODevice::WriteOnly);
        QTRY_COMPARE_WITH_TIMEOUT(done, 6, 60000);
        QCOMPARE(answers.count(QStringLiteral("acquired")), 1);
    }

    void launcherStatuses_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        // A shell reports death by signal as 128 plus its number, and the traps use the same
        // values: TERM 128 + 15 = 143, INT 128 + 2 = 130, HUP 128 + 1 = 129. The short sleep
        // matters because bash runs a trap only after the command in the foreground has ended.
        const QString trapped = QStringLiteral("trap 'exit 143' TERM; trap 'exit 130' INT; trap 'exit 129' HUP\n"
                                               "echo ready\nwhile :; do sleep 0.1; done\n");
        QTest::newRow("exit 75") << QStringLiteral("exit 75\n") << 0 << 75;
        QTest::newRow("TERM") << trapped << SIGTERM << 143;
        QTest::newRow("INT") << trapped << SIGINT << 130;
        QTest::newRow("HUP") << trapped << SIGHUP << 129;
        // SIGKILL cannot be trapped, so here the launcher itself has to turn the runner's death
        // into 128 + 9 = 137.
        QTest::newRow("KILL") << QStringLiteral("echo ready\nwhile :; do sleep 0.1; done\n") << SIGKILL << 137;
    }
    void launcherStatuses()
    {
        QFETCH(QString, script);
        QFETCH(int, signal);
        QFETCH(int, status);
        TempHome home;
        const QUuid id = QUuid::createUuid();
        QVERIFY(BackupScheduler::writeFile(script, BackupScheduler::runnerScriptPath(id), true));

        os::ChildProcess launcher;
        int lines = 0;
        std::optional<os::ChildResult> result;
        connect(&launcher, &os::ChildProcess::lineReceived, this, [&] { ++lines; });
        connect(&launcher, &os::ChildProcess::finished, this, [&](const os::ChildResult& r) { result = r; });
        os::ChildSpec spec = launcherSpec(id);
        // The stop is aimed at the launcher alone, as the service manager would.
        spec.stopSequence = {{0, signal == SIGKILL ? SIGTERM : signal}};
        launcher.start(spec);
        if (signal == SIGKILL) {
            // The line "ready" proves that the runner exists, so the launcher has a child to find.
            QTRY_VERIFY_WITH_TIMEOUT(lines >= 1, 30000);
            // Kill the runner itself: find the launcher's child bash.
            const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(launcher.processID());
            QFile file(children);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The kernel lists the children as numbers separated by spaces; the first one is taken
            // as the runner.
            const qint64 runner = file.readAll().trimmed().split(' ').first().toLongLong();
            QVERIFY(runner > 0);
            ::kill(pid_t(runner), SIGKILL);
        } else if (signal != 0) {
            QTRY_VERIFY_WITH_TIMEOUT(lines >= 1, 30000);
            launcher.cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        // The launcher must end by itself with the status as its exit code. Dying from the passed
        // signal would count as a crash even if the number matched.
        QVERIFY(!result->crashed);
        QCOMPARE(result->exitCode, status);
    }

    void launcherMissingRunner()
    {
        TempHome home;
        const QUuid id = QUuid::createUuid();
        // No script is written for this id, so the launcher has nothing to start. It must say so
        // twice: on standard error for the log, and in the outcome file that the application reads
        // later.
        const auto result = os::ChildProcess::run(launcherSpec(id));
        QCOMPARE(result.exitCode, 1);
        const QString error = QString::fromUtf8(result.standardError);
        QVERIFY2(error.contains(BackupScheduler::runnerScriptPath(id) + QStringLiteral(" is missing \u2014 ")), qPrintable(error));
        // The message carries a time stamp in UTC, whatever zone the machine is set to.
        QVERIFY(error.contains(QStringLiteral(" +0000: ")));
        QFile file(BackupScheduler::outcomePath(id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto outcome = ScheduledRunOutcome::fromBytes(file.readAll());
        QVERIFY(outcome);
        QCOMPARE(outcome->jobID, id.toString(QUuid::WithoutBraces).toLower());
        QCOMPARE(outcome->exitStatus, 1);
        QCOMPARE(outcome->reason, ScheduledRunOutcome::missingRunnerReason());
        const BackupOutcome converted = outcome->backupOutcome();
        QCOMPARE(converted.duration, 0.0);
        QVERIFY(!converted.countsRecorded);
        QCOMPARE(converted.message, ScheduledRunOutcome::missingRunnerReason());
    }
};

int main(int argc, char** argv)
{
    // Has to come before the test runner, which would reject --claim as an unknown option.
    if (argc == 3 && std::strcmp(argv[1], "--claim") == 0)
        return claimantMain(argv[2]);
    QCoreApplication app(argc, argv);
    BackupRunLockTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "BackupRunLockTests.moc"
