#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ScheduledRunMonitor.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "OS/ChildProcess.h"
#include "OS/JsonCodec.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/time.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(bytes), bytes.size());
}

BackupJob makeJob(const QString& name, const QString& source)
{
    BackupJob job;
    job.id = QUuid::createUuid();
    job.name = name;
    job.sourcePath = source;
    job.remoteName = QStringLiteral("dest");
    job.remoteFolder = QStringLiteral("backup");
    job.providerID = QStringLiteral("sftp");
    return job;
}

void holdLock(const QUuid& jobID, const QByteArray& pidText)
{
    const QString lock = BackupScheduler::runLockPath(jobID);
    QVERIFY(QDir().mkpath(lock));
    if (!pidText.isNull())
        writeFile(lock + QStringLiteral("/pid"), pidText);
}

QByteArray outcomeJson(const QUuid& jobID, double started, double finished, int status, bool watchdog,
                       const std::optional<QString>& volume)
{
    ScheduledRunOutcome record;
    record.jobID = jobID.toString(QUuid::WithoutBraces).toLower();
    record.startedAt = started;
    record.finishedAt = finished;
    record.exitStatus = status;
    record.watchdogKilled = watchdog;
    record.volumeUUID = volume;
    record.filesTransferred = 3;
    record.bytesTransferred = 300;
    return QByteArray::fromStdString(record.toJson().dump());
}

// A process of ours that lives until stopped. Given a job, it stands for
// that job's runner: bash with the runner script on its command line.
struct Sleeper {
    os::ChildProcess child;
    explicit Sleeper(const std::optional<QUuid>& runnerOf = std::nullopt)
    {
        os::ChildSpec spec;
        if (runnerOf) {
            spec.program = QStringLiteral("/bin/bash");
            spec.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 60; true"),
                              BackupScheduler::runnerScriptPath(*runnerOf)};
        } else {
            spec.program = QStringLiteral("sleep");
            spec.arguments = {QStringLiteral("60")};
        }
        child.start(spec);
        // Counted as the runner once it runs bash with the script's name,
        // not while it is still a copy of this test between fork and exec.
        if (runnerOf) {
            const QByteArray script = QFile::encodeName(BackupScheduler::runnerScriptPath(*runnerOf));
            QTest::qWaitFor([&] {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child.processID()));
                return child.processID() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(script);
            }, 30000);
        }
    }
    qint64 pid() const { return child.processID(); }
};

void ageFolder(const QString& path, qint64 seconds)
{
    const time_t when = time_t(QDateTime::currentSecsSinceEpoch() - seconds);
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    QCOMPARE(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

class ScheduledRunMonitorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The monitor follows the liveness rule every other caller follows: a
    // live process counts only when it is this job's runner, and a lock
    // without a readable owner only until it is stale.
    void lockTest()
    {
        TempHome home;
        Sleeper other;
        QVERIFY(other.pid() > 0);
        // A process that has ended.
        qint64 deadPid = 0;
        {
            os::ChildProcess gone;
            QSignalSpy finished(&gone, &os::ChildProcess::finished);
            os::ChildSpec spec;
            spec.program = QStringLiteral("true");
            gone.start(spec);
            deadPid = gone.processID();
            QVERIFY(finished.wait(10000));
        }

        struct Case {
            const char* name;
            std::optional<QByteArray> pidText; // none: no lock folder
            bool held;
            bool runner = false;   // the owner line names this job's runner
            qint64 ageSeconds = 0; // of the lock folder
        };
        const QByteArray stale = QByteArray::number(7 * 3600);
        const Case cases[] = {
            {"no lock", std::nullopt, false},
            {"no pid file", QByteArray(), true},
            {"empty pid file", QByteArray(""), true},
            {"unreadable number", QByteArray("abc\n"), true},
            {"no pid file, stale", QByteArray(), false, false, 7 * 3600},
            {"unreadable number, stale", QByteArray("abc\n"), false, false, 7 * 3600},
            {"our own process", QByteArray::number(qint64(::getpid())) + "\n1\napp\n", false},
            {"a process that ended", QByteArray::number(deadPid) + "\n", false},
            {"another live program", QByteArray::number(other.pid()) + "\n123\nrunner\n", false},
            {"this job's live runner", QByteArray(), true, true},
        };
        for (const Case& c : cases) {
            const QUuid id = QUuid::createUuid();
            std::optional<Sleeper> runner;
            if (c.runner) {
                runner.emplace(id);
                QVERIFY(runner->pid() > 0);
                holdLock(id, QByteArray::number(runner->pid()) + "\n123\nrunner\n");
            } else if (c.pidText) {
                holdLock(id, *c.pidText);
            }
            if (c.ageSeconds > 0)
                ageFolder(BackupScheduler::runLockPath(id), c.ageSeconds);
            QVERIFY2(ScheduledRunMonitor::runnerHoldsLock(id) == c.held, c.name);
        }
    }

    // Runs that end between two polls (refused, skipped or stopped at once)
    // are never seen holding their lock; their records come in when the
    // outcome file changes, and a rewrite of the same file comes in again.
    void importsRunsThatEndedBetweenPolls()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        const BackupJob job = makeJob(QStringLiteral("Photos"), home.file(QStringLiteral("source")));
        QVERIFY(store.save(job));
        ScheduledRunMonitor monitor;
        monitor.setRunnerRefresher([](const BackupJob&) {});
        monitor.start(store);
        QVERIFY(!store.outcomes().contains(job.id));

        const double now = double(QDateTime::currentSecsSinceEpoch());
        writeFile(BackupScheduler::outcomePath(job.id), outcomeJson(job.id, now - 1, now - 1, 1, false, {}));
        monitor.poll(store);
        QVERIFY(store.outcomes().contains(job.id));
        QVERIFY(!store.outcomes().value(job.id).succeeded);

        writeFile(BackupScheduler::outcomePath(job.id), outcomeJson(job.id, now, now + 1, 75, false, {}),
                  QIODevice::WriteOnly | QIODevice::Truncate);
        // The monitor's own timer notices it.
        QTRY_VERIFY_WITH_TIMEOUT(store.outcomes().value(job.id).skipped.value_or(false), 15000);
    }

    // The launcher keeps the shared log small: past its limit the content
    // moves to backup.log.1 and the log is emptied in place, so a run that
    // holds it open for appending goes on at its start, and the monitor
    // reads those lines from the start as well.
    void logIsCappedAndStillFollowed()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        const BackupJob job = makeJob(QStringLiteral("Photos"), home.file(QStringLiteral("source")));
        QVERIFY(store.save(job));
        const QString log = BackupScheduler::logPath();
        const QByteArray old(3000, 'o');
        writeFile(log, old);
        QFile writer(log);
        QVERIFY(writer.open(QIODevice::Append)); // as the service manager holds it

        ScheduledRunMonitor monitor;
        monitor.setRunnerRefresher([](const BackupJob&) {});
        monitor.start(store);
        Sleeper runner(job.id);
        holdLock(job.id, QByteArray::number(runner.pid()) + "\n1\nrunner\n");
        monitor.poll(store);
        QCOMPARE(monitor.activeJobIDs(), QSet<QUuid>{job.id});
        QCOMPARE(monitor.logOffset(), quint64(3000));

        QVERIFY(!BackupScheduler::capLog(log, 4000));
        QVERIFY(BackupScheduler::capLog(log, 2000));
        QFile kept(log + QStringLiteral(".1"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
        QCOMPARE(QFileInfo(log).size(), qint64(0));

        // Two launchers that both found the log too long: the second caps
        // only after the first is done, finds it short and keeps the first's
        // copy, rather than copying the emptied log over it.
        writeFile(log + QStringLiteral(".1"), "");
        QCOMPARE(writer.write(old), old.size());
        writer.flush();
        BackupScheduler::capLogFoundLong = [&log] { QVERIFY(BackupScheduler::capLog(log, 2000)); };
        QVERIFY(!BackupScheduler::capLog(log, 2000));
        QVERIFY(!BackupScheduler::capLogFoundLong);
        QFile first(log + QStringLiteral(".1"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), old);
        QCOMPARE(QFileInfo(log).size(), qint64(0));

        const QByteArray line =
            R"({"level":"info","msg":"x","stats":{"transfers":2,"bytes":20,"checks":0,"totalTransfers":2}})" "\n";
        QCOMPARE(writer.write(line), line.size());
        writer.flush();
        QCOMPARE(QFileInfo(log).size(), qint64(line.size()));
        monitor.poll(store);
        QCOMPARE(monitor.progress().filesDone, 2);
        QCOMPARE(monitor.logOffset(), quint64(line.size()));
    }

    // A run noticed while the log is 10,000 bytes long reads only what comes
    // after; the real rclone log lines written by a sync drive the progress;
    // a log cut back is read from its start; the end imports the outcome.
    void followsARealLogFromItsCurrentSize()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        const BackupJob job = makeJob(QStringLiteral("Photos"), home.file(QStringLiteral("source")));
        QVERIFY(store.save(job));
        const BackupJob other = makeJob(QStringLiteral("Music"), home.file(QStringLiteral("music")));
        QVERIFY(store.save(other));

        const QString log = BackupScheduler::logPath();
        // Earlier lines that would count 99 files were they read.
        QByteArray earlier =
            R"({"level":"info","msg":"x","stats":{"transfers":99,"bytes":9999,"totalTransfers":99,"totalBytes":9999}})"
            "\n";
        QByteArray prefix;
        while (prefix.size() + earlier.size() <= 10000)
            prefix += earlier;
        prefix += QByteArray(10000 - prefix.size(), ' ');
        writeFile(log, prefix);
        QCOMPARE(ScheduledRunMonitor::logFileSize(), quint64(10000));

        ScheduledRunMonitor monitor;
        QList<QUuid> refreshed;
        monitor.setRunnerRefresher([&](const BackupJob& j) { refreshed << j.id; });
        monitor.start(store);
        QVERIFY(monitor.isStarted());
        QVERIFY(monitor.activeJobIDs().isEmpty());

        Sleeper runner(job.id);
        holdLock(job.id, QByteArray::number(runner.pid()) + "\n1\nrunner\n");
        Sleeper runner2(other.id);
        holdLock(other.id, QByteArray::number(runner2.pid()) + "\n1\nrunner\n");
        monitor.poll(store);
        QCOMPARE(monitor.activeJobIDs(), (QSet<QUuid>{job.id, other.id}));
        QCOMPARE(monitor.logOffset(), quint64(10000));
        QCOMPARE(monitor.progress(), BackupProgress{});

        // A real sync appends its JSON log to the shared log, as a runner does.
        for (int i = 0; i < 3; ++i)
            writeFile(home.file(QStringLiteral("source/f%1.bin").arg(i)), QByteArray(100 * 1000, 'x'));
        os::ChildSpec spec;
        spec.program = QStringLiteral("rclone");
        spec.arguments = {QStringLiteral("sync"),        home.file(QStringLiteral("source")),
                          home.file(QStringLiteral("dest")), QStringLiteral("--use-json-log"),
                          QStringLiteral("--stats"),     QStringLiteral("1s"),
                          QStringLiteral("-v"),          QStringLiteral("--bwlimit"),
                          QStringLiteral("200k"),        QStringLiteral("--log-file"),
                          log};
        spec.timeLimitMs = 120000;
        os::ChildProcess rclone;
        QSignalSpy rcloneDone(&rclone, &os::ChildProcess::finished);
        rclone.start(spec);
        QSignalSpy moved(&monitor, &ScheduledRunMonitor::lastActivityAtChanged);
        // The monitor's own 3-second timer keeps reading.
        QTRY_VERIFY_WITH_TIMEOUT(rcloneDone.count() == 1, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.progress().filesDone, 3, 10000);
        QCOMPARE(monitor.progress().bytesDone, qint64(300 * 1000));
        QVERIFY(moved.count() >= 1);
        QCOMPARE(monitor.logOffset(), ScheduledRunMonitor::logFileSize());

        // Cut back to a shorter file: read again from byte 0.
        writeFile(log,
                  R"({"level":"info","msg":"x","stats":{"transfers":1,"bytes":10,"checks":0,"totalTransfers":1}})"
                  "\n",
                  QIODevice::WriteOnly | QIODevice::Truncate);
        monitor.poll(store);
        QCOMPARE(monitor.progress().filesDone, 1);

        // The runs end: their records come in at the next poll, once each.
        const double now = double(QDateTime::currentSecsSinceEpoch());
        writeFile(BackupScheduler::outcomePath(job.id),
                  outcomeJson(job.id, now - 10, now, 0, false, QStringLiteral("abcd-1234")));
        writeFile(BackupScheduler::outcomePath(other.id),
                  outcomeJson(other.id, now - 10, now, 1, false, QStringLiteral("ffff-0000")));
        runner.child.cancel();
        runner2.child.cancel();
        QSignalSpy imported(&monitor, &ScheduledRunMonitor::outcomesImported);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.activeJobIDs().isEmpty(), 15000);
        QCOMPARE(imported.count(), 1);
        QCOMPARE(imported.at(0).at(0).value<QList<QUuid>>(), (QList<QUuid>{job.id, other.id}));
        QVERIFY(store.outcomes().value(job.id).succeeded);
        QCOMPARE(store.outcomes().value(job.id).filesTransferred, 3);
        QVERIFY(!store.outcomes().value(other.id).succeeded);
        // The first good run teaches the drive, in upper case; a failed one does not.
        QCOMPARE(store.job(job.id)->sourceVolumeID, std::optional<QString>(QStringLiteral("ABCD-1234")));
        QCOMPARE(store.job(other.id)->sourceVolumeID, std::nullopt);
        QCOMPARE(refreshed, QList<QUuid>{job.id});

        // Importing again changes nothing; the record stays on disk.
        monitor.importOutcomes(store);
        monitor.start(store);
        QCOMPARE(imported.count(), 1);
        QVERIFY(QFile::exists(BackupScheduler::outcomePath(job.id)));
    }

    void importRules()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        const BackupJob inApp = makeJob(QStringLiteral("A"), home.file(QStringLiteral("a")));
        const BackupJob watchdog = makeJob(QStringLiteral("B"), home.file(QStringLiteral("b")));
        const BackupJob broken = makeJob(QStringLiteral("C"), home.file(QStringLiteral("c")));
        const BackupJob emptyVolume = makeJob(QStringLiteral("D"), home.file(QStringLiteral("d")));
        for (const BackupJob& job : {inApp, watchdog, broken, emptyVolume})
            QVERIFY(store.save(job));
        const double now = double(QDateTime::currentSecsSinceEpoch());

        // An in-app run that finished after the scheduled one keeps its outcome.
        BackupOutcome later;
        later.date = QDateTime::fromSecsSinceEpoch(qint64(now) + 60, Qt::UTC);
        later.succeeded = true;
        later.filesTransferred = 42;
        QVERIFY(store.recordOutcome(later, inApp.id));
        writeFile(BackupScheduler::outcomePath(inApp.id), outcomeJson(inApp.id, now - 5, now, 1, false, {}));
        writeFile(BackupScheduler::outcomePath(watchdog.id),
                  outcomeJson(watchdog.id, now - 5, now, 1, true, QStringLiteral("aaaa")));
        writeFile(BackupScheduler::outcomePath(broken.id), "{not json");
        writeFile(BackupScheduler::outcomePath(emptyVolume.id),
                  outcomeJson(emptyVolume.id, now - 5, now, 0, false, QString()));

        ScheduledRunMonitor monitor;
        int refreshes = 0;
        monitor.setRunnerRefresher([&](const BackupJob&) { ++refreshes; });
        monitor.importOutcomes(store);
        QCOMPARE(store.outcomes().value(inApp.id).filesTransferred, 42);
        QVERIFY(!store.outcomes().value(watchdog.id).succeeded);
        QCOMPARE(store.outcomes().value(watchdog.id).message,
                 std::optional<QString>(QStringLiteral(
                     "The scheduled run passed 4 hours and was stopped. Check the log, then run it once by hand.")));
        QVERIFY(!store.outcomes().contains(broken.id));
        QVERIFY(store.outcomes().value(emptyVolume.id).succeeded);
        QCOMPARE(store.job(watchdog.id)->sourceVolumeID, std::nullopt);
        QCOMPARE(store.job(emptyVolume.id)->sourceVolumeID, std::nullopt);
        QCOMPARE(refreshes, 0);
    }
};

QTEST_GUILESS_MAIN(ScheduledRunMonitorTests)
#include "ScheduledRunMonitorTests.moc"
