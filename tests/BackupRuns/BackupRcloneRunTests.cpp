/*
 * Runs the real rclone program on folders inside a temporary home and checks both what the run
 * reports and what is left on disk. Each test builds a job, fills the source and backup/current
 * folders by hand, lets RcloneArgumentBuilder make the arguments and starts rclone with the
 * environment from rcloneEnvironment. The first test starts the process asynchronously and feeds
 * its output lines to BackupProgress, so it depends on a running event loop. The second uses the
 * direct run call and looks only at exit results and files. Both need rclone to be installed where
 * the program name alone finds it.
 */
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupProgress.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Runs/VersionStamp.h"
#include "OS/ChildProcess.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Parent folders are made first because QFile::open does not create them. An existing file is
// overwritten from the start.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A job whose remote "dest" is a local folder, defined the way every run
// defines extra remotes: through the environment.
os::ProcessEnvironment rcloneEnvironment(const TempHome& home)
{
    os::ProcessEnvironment env = BackupCredentialStore::inheritedEnvironment();
    // Points rclone at a config inside the temporary home, so the user's own remotes and settings
    // stay out of the test.
    env.insert(QStringLiteral("RCLONE_CONFIG"), home.file(QStringLiteral("rclone.conf")));
    // The DEST part of the variable name is the remote's name and must match remoteName in
    // localJob.
    env.insert(QStringLiteral("RCLONE_CONFIG_DEST_TYPE"), QStringLiteral("local"));
    return env;
}

BackupJob localJob(const TempHome& home)
{
    BackupJob job;
    job.id = QUuid::createUuid();
    // The spaces around the path are deliberate: rclone finds the source only if the argument
    // builder trims them.
    job.sourcePath = QStringLiteral(" ") + home.file(QStringLiteral("source")) + QStringLiteral(" ");
    job.remoteName = QStringLiteral("dest");
    job.remoteFolder = home.file(QStringLiteral("backup"));
    job.providerID = QStringLiteral("sftp");
    return job;
}

} // namespace

class BackupRcloneRunTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A real, slowed-down sync: its JSON lines drive the progress to the
    // final counts, and a stray RCLONE_* variable of the user never reaches rclone.
    void slowSyncProgressAndCleanEnvironment()
    {
        TempHome home;
        // Must be set before rcloneEnvironment copies the inherited environment below, or there
        // would be nothing to filter out.
        qputenv("RCLONE_DELETE_EXCLUDED", "true");
        const BackupJob job = localJob(home);
        // Three files of 200,000 bytes make 600,000 bytes. At the 150 KiB/s limit set below, that
        // takes about four seconds, long enough for progress to be reported along the way.
        for (int i = 0; i < 3; ++i)
            writeFile(home.file(QStringLiteral("source/file%1.bin").arg(i)), QByteArray(200 * 1000, char('a' + i)));
        writeFile(home.file(QStringLiteral("source/skip.me")), "skipped");
        // Already in the backup and excluded: deleting excluded files would remove it.
        writeFile(home.file(QStringLiteral("backup/current/skip.me")), "old copy");
        const QString skipList = home.file(QStringLiteral("skip.txt"));
        writeFile(skipList, "skip.me\n");
        writeFile(home.file(QStringLiteral("rclone.conf")), "");

        const QString stamp = VersionStamp::format(QDateTime::currentDateTime());
        auto arguments = RcloneArgumentBuilder::syncArguments(job, skipList, std::nullopt, stamp,
                                                              TransferTuning::forProvider(job.providerID));
        QVERIFY(arguments);
        *arguments << QStringLiteral("--bwlimit") << QStringLiteral("150k");

        os::ChildProcess rclone;
        BackupProgress progress;
        int statsLines = 0;
        bool sawTotal = false;
        QStringList warnings;
        connect(&rclone, &os::ChildProcess::lineReceived, this, [&](const QString& line, os::ChildProcess::Channel) {
            // Counted from the raw text, so this number does not depend on how BackupProgress
            // parses the line.
            if (line.contains(QLatin1String("\"stats\"")))
                ++statsLines;
            // Each line yields a new progress value built on the previous one, so the result has
            // to be assigned back.
            progress = progress.applyingLine(line);
            sawTotal = sawTotal || progress.filesTotal == 3;
            if (auto warning = rcloneWarning(line))
                warnings << *warning;
        });
        std::optional<os::ChildResult> finished;
        connect(&rclone, &os::ChildProcess::finished, this, [&](const os::ChildResult& r) { finished = r; });
        os::ChildSpec spec;
        spec.program = QStringLiteral("rclone");
        spec.arguments = *arguments;
        spec.environment = rcloneEnvironment(home);
        // The remote folder is stored without its leading "/": from the root it names the same folder.
        spec.workingFolder = QStringLiteral("/");
        spec.timeLimitMs = 120000;
        rclone.start(spec);
        // The wait keeps processing events, which lets the line and finished handlers run.
        QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 120000);
        // Cleared before the result checks, so a failure in one of them does not leave the
        // variable set for the next test.
        qunsetenv("RCLONE_DELETE_EXCLUDED");
        const os::ChildResult result = *finished;
        QVERIFY2(result.succeeded(), result.standardError.right(2000).constData());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));

        QVERIFY(statsLines >= 2);
        QVERIFY(sawTotal);
        QCOMPARE(progress.filesDone, 3);
        // The excluded skip.me would add its 7 bytes and give 600,007.
        QCOMPARE(progress.bytesDone, qint64(600 * 1000));
        QVERIFY(progress.elapsedSeconds > 1);
        QVERIFY(progress.filesPerSecondText());

        QVERIFY(QFile::exists(home.file(QStringLiteral("backup/current/file2.bin"))));
        // Size 8 is "old copy": the file was neither deleted nor replaced by the 7-byte "skipped".
        QCOMPARE(QFileInfo(home.file(QStringLiteral("backup/current/skip.me"))).size(), qint64(8));
    }

    // What a sync replaces lands in the run's version folder.
    void replacedFilesGoToTheVersionFolder()
    {
        TempHome home;
        const BackupJob job = localJob(home);
        // The old and new contents differ in length, 4 bytes against 3, so rclone sees a change
        // whatever the file times are, and the size check below can tell which one was kept.
        writeFile(home.file(QStringLiteral("source/a.txt")), "new");
        writeFile(home.file(QStringLiteral("backup/current/a.txt")), "old!");
        writeFile(home.file(QStringLiteral("backup/current/gone.txt")), "gone");
        const QString skipList = home.file(QStringLiteral("skip.txt"));
        writeFile(skipList, "");
        const QString stamp = QStringLiteral("20260301-120000");
        const auto arguments = RcloneArgumentBuilder::syncArguments(job, skipList, std::nullopt, stamp,
                                                                    TransferTuning::ownServer());
        os::ChildSpec spec;
        spec.program = QStringLiteral("rclone");
        spec.arguments = *arguments;
        spec.environment = rcloneEnvironment(home);
        // The remote folder is stored without its leading "/": from the root it names the same folder.
        spec.workingFolder = QStringLiteral("/");
        spec.timeLimitMs = 120000;
        const auto result = os::ChildProcess::run(spec);
        QVERIFY2(result.succeeded(), result.standardError.right(2000).constData());
        const QString versions = home.file(QStringLiteral("backup/versions/") + stamp);
        QCOMPARE(QFileInfo(versions + QStringLiteral("/a.txt")).size(), qint64(4));
        QVERIFY(QFile::exists(versions + QStringLiteral("/gone.txt")));
        QVERIFY(!QFile::exists(home.file(QStringLiteral("backup/current/gone.txt"))));

        // And the check verifies the trimmed folder.
        const auto check = RcloneArgumentBuilder::checkArguments(job, skipList, std::nullopt);
        // Program, environment and working folder carry over from the sync. rclone check exits
        // with an error when the two sides differ, so success means source and backup now match.
        spec.arguments = *check;
        const auto checked = os::ChildProcess::run(spec);
        QVERIFY2(checked.succeeded(), checked.standardError.right(2000).constData());
    }
};

QTEST_GUILESS_MAIN(BackupRcloneRunTests)
#include "BackupRcloneRunTests.moc"
