#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ScheduledRunMonitor.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "OS/ChildProcess.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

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

// A process of ours that lives until stopped: a runner stand-in.
struct Sleeper {
    os::ChildProcess child;
    Sleeper()
    {
        os::ChildSpec spec;
        spec.program = QStringLiteral("sleep");
        spec.arguments = {QStringLiteral("60")};
        child.start(spec);
    }
    qint64 pid() const { return child.processID(); }
};

} // namespace

class ScheduledRunMonitorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lockTest()
    {
        TempHome home;
        Sleeper live;
        QVERIFY(live.pid() > 0);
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
        };
        const Case cases[] = {
            {"no lock", std::nullopt, false},
            {"no pid file", QByteArray(), true},
            {"empty pid file", QByteArray(""), true},
            {"unreadable number", QByteArray("abc\n"), true},
            {"our own process", QByteArray::number(qint64(::getpid())) + "\n1\napp\n", false},
            {"a process that ended", QByteArray::number(deadPid) + "\n", false},
            {"a live runner", QByteArray::number(live.pid()) + "\n123\nrunner\n", true},
            {"blank lines first", "\n\n" + QByteArray::number(live.pid()) + "\n", true},
        };
        for (const Case& c : cases) {
            const QUuid id = QUuid::createUuid();
            if (c.pidText)
                holdLock(id, *c.pidText);
            QVERIFY2(ScheduledRunMonitor::runnerHoldsLock(id) == c.held, c.name);
        }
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

        Sleeper runner;
        holdLock(job.id, QByteArray::number(runner.pid()) + "\n1\nrunner\n");
        Sleeper runner2;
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
