/*
 * Checks the pieces around a backup run: version folder names, rclone's command lines, the reading
 * of its log, the recorded outcome, and the systemd units that start scheduled runs. Most tests
 * compare complete texts, so a changed flag, sentence or unit line has to be changed here too. No
 * backup is transferred, but some results are put before the real tools: the outcome writer runs
 * in bash and the calendar expressions go through systemd-analyze. Tests that ask for paths in the
 * user's folders create a TempHome first.
 */
#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupProgress.h"
#include "Backup/Runs/BackupRunPreparation.h"
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/Runs/VersionStamp.h"
#include "OS/ChildProcess.h"
#include "OS/JsonCodec.h"
#include "OS/ShellQuote.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Local time on purpose: a version stamp carries no zone and is read back as local time, so
// comparing with UTC moments would fail on most machines.
QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// The smallest job that gives a valid command: no chosen subfolders and no encryption. Each test
// gets its own copy and changes only the fields it is about.
BackupJob plainJob()
{
    BackupJob job;
    job.id = QUuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    job.sourcePath = QStringLiteral("/home/me/Documents");
    job.remoteName = QStringLiteral("gdrive");
    job.remoteFolder = QStringLiteral("Backups/Docs");
    job.providerID = QStringLiteral("google-drive");
    return job;
}

// The 17 words that each sync carries whatever the provider. The JSON log, the INFO level and the
// one-second statistics belong together, since BackupProgress and RcloneLeftOut read lines of that
// form. Splitting on single spaces works only while no value contains one.
QStringList fixedFlags()
{
    return QStringLiteral("--links --create-empty-src-dirs=false --local-no-preallocate --fast-list --retries 1 --low-level-retries 10 "
                          "--timeout 5m --contimeout 1m --use-json-log --stats 1s --log-level INFO")
        .split(QLatin1Char(' '));
}

// Runs the script in a fresh bash each time, so variables set by one call are gone in the next.
os::ChildResult bash(const QString& script)
{
    os::ChildSpec spec;
    spec.program = QStringLiteral("/bin/bash");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.timeLimitMs = 60000;
    return os::ChildProcess::run(spec);
}

} // namespace

class BackupRunsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionStamps()
    {
        const QDateTime moment = local(2026, 3, 1, 11, 59, 59);
        QCOMPARE(VersionStamp::format(moment), QStringLiteral("20260301-115959"));
        // Folder listings may end a name with a slash; both forms must give the same date.
        QCOMPARE(VersionStamp::versionFolderDate(QStringLiteral("20260301-115959/")), moment);
        QCOMPARE(VersionStamp::versionFolderDate(QStringLiteral("20260301-115959")), moment);
        // Besides wrong shapes, these hold stamps with the right shape but impossible values:
        // month 13, 29 February in a year that is not a leap year, minute 60 and second 61. Each
        // must give no date, because a folder with a date can be judged expired.
        for (const char* bad : {"2026-03-01-115959", "20260301-1159", "20260301-115959x", "hello", "20261301-000000",
                                "20250229-120000", "20260301-126000", "20260301-115961", ""})
            QVERIFY2(!VersionStamp::versionFolderDate(QString::fromLatin1(bad)), bad);

        // Thirty days before this moment is 1 March at 12:00:00. The folder stamped 11:59:59 is
        // one second past the limit and expires, the one stamped exactly 12:00:00 stays. The
        // folder made by hand has no date and is never offered. Results come back in the order of
        // the listing, without the slash.
        const QDateTime now = local(2026, 3, 31, 12, 0, 0);
        const QStringList listing = {QStringLiteral("20260301-115959/"), QStringLiteral("20260301-120000/"),
                                     QStringLiteral("by-hand/"), QStringLiteral("20250101-000000")};
        QCOMPARE(VersionStamp::expiredVersionFolders(listing, now, 30),
                 (QStringList{QStringLiteral("20260301-115959"), QStringLiteral("20250101-000000")}));
        // Zero days means the same as no limit: keep every version. Reading it as "expire at once"
        // would offer all old versions for deletion.
        QVERIFY(VersionStamp::expiredVersionFolders(listing, now, 0).isEmpty());
        QVERIFY(VersionStamp::expiredVersionFolders(listing, now, std::nullopt).isEmpty());
    }

    void syncArguments()
    {
        BackupJob job = plainJob();
        // Blanks around the path are trimmed before it reaches rclone, as the expected list below
        // shows.
        job.sourcePath = QStringLiteral("  /home/me/Documents \t");
        const auto list = RcloneArgumentBuilder::syncArguments(job, QStringLiteral("/s/skip.txt"),
                                                               QStringLiteral("/s/filter.txt"),
                                                               QStringLiteral("20260301-120000"),
                                                               TransferTuning::forProvider(job.providerID));
        QVERIFY(list);
        // A filter file was passed in, yet it does not appear here, because the job has no chosen
        // subfolders. The versions folder lies beside "current", not in it: rclone refuses a
        // backup directory that overlaps the destination.
        QStringList expected = {QStringLiteral("sync"), QStringLiteral("/home/me/Documents"),
                                QStringLiteral("gdrive:Backups/Docs/current"), QStringLiteral("--exclude-from"),
                                QStringLiteral("/s/skip.txt"), QStringLiteral("--backup-dir"),
                                QStringLiteral("gdrive:Backups/Docs/versions/20260301-120000")};
        expected << fixedFlags()
                 << QStringLiteral("--transfers 8 --checkers 16 --tpslimit 20 --drive-pacer-min-sleep 10ms "
                                   "--drive-pacer-burst 200 --drive-chunk-size 64M")
                        .split(QLatin1Char(' '));
        QCOMPARE(*list, expected);
        // One attempt per rclone ("--retries 1", no pause flag): the caller
        // makes the next after checking the source.
        QCOMPARE(list->size(), 36);

        // The check works on the same trimmed folder as the sync.
        const auto check = RcloneArgumentBuilder::checkArguments(job, QStringLiteral("/s/skip.txt"),
                                                                 QStringLiteral("/s/filter.txt"));
        QVERIFY(check);
        QCOMPARE(*check, (QStringList{QStringLiteral("check"), QStringLiteral("/home/me/Documents"),
                                      QStringLiteral("gdrive:Backups/Docs/current"), QStringLiteral("--exclude-from"),
                                      QStringLiteral("/s/skip.txt"), QStringLiteral("--fast-list"),
                                      QStringLiteral("--log-level"), QStringLiteral("NOTICE")}));

        // Chosen subfolders: a filter is required for the sync, optional for the check.
        job.includedSubpaths = {QStringLiteral("Work")};
        const auto chosen = RcloneArgumentBuilder::syncArguments(job, QStringLiteral("/s/skip.txt"),
                                                                 QStringLiteral(" /s/filter.txt "),
                                                                 QStringLiteral("20260301-120000"),
                                                                 TransferTuning::ownServer());
        QVERIFY(chosen);
        // The filter follows the skip list, at positions 5 and 6, and its path is trimmed as well.
        QCOMPARE(chosen->mid(5, 2), (QStringList{QStringLiteral("--filter-from"), QStringLiteral("/s/filter.txt")}));
        // Without the filter a sync would cover the whole source instead of the chosen subfolders,
        // so the builder refuses. The check only compares, so below it merely leaves the flag out.
        QCOMPARE(RcloneArgumentBuilder::syncArguments(job, QStringLiteral("/s/skip.txt"), std::nullopt,
                                                      QStringLiteral("x"), {})
                     .error()
                     .kind,
                 RcloneArgumentBuilder::BuildError::Kind::noIncludedPaths);
        QVERIFY(!RcloneArgumentBuilder::checkArguments(job, QStringLiteral("/s/skip.txt"), std::nullopt)
                     ->contains(QStringLiteral("--filter-from")));

        // Encrypted: crypt remote and cryptcheck.
        job = plainJob();
        // Starting again from plainJob also drops the chosen subfolders set above.
        job.encryption = BackupEncryption{QStringLiteral("My key"), QStringLiteral("/vault/")};
        const auto crypt = RcloneArgumentBuilder::checkArguments(job, QStringLiteral("/s/skip.txt"), std::nullopt);
        // A crypt remote offers no checksums of the plain files, so rclone's ordinary check could
        // not compare contents; cryptcheck is its command for this case.
        QCOMPARE(crypt->first(), QStringLiteral("cryptcheck"));
        QVERIFY(crypt->at(2).startsWith(QStringLiteral("qorbackupcrypt:")));
    }

    void syncArgumentErrors_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("skipList");
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<QString>("message");
        const QString key = QStringLiteral("k");
        // Two blanks count as empty, since the test for emptiness comes after trimming.
        QTest::newRow("empty source") << "  " << "r" << "f" << "/s" << key << "Choose a folder to back up.";
        // Remote, folder and skip list are empty as well, so this row also fixes the order: the
        // source is judged first and its message wins.
        QTest::newRow("relative source") << "docs" << "" << "" << "" << key
                                         << "The backup folder must be a full path.";
        QTest::newRow("no remote") << "/a" << " " << "f" << "/s" << key << "Choose where backups should go.";
        // The builder adds the colon between remote and folder itself, so a name that already has
        // one is refused.
        QTest::newRow("colon") << "/a" << "gdrive:" << "f" << "/s" << key << "That destination name isn't valid.";
        // Nothing remains of this folder once slashes and blanks are taken away; accepting it
        // would put the backup at the top of the remote.
        QTest::newRow("slashes") << "/a" << "r" << " / / " << "/s" << key << "Choose a folder in the destination.";
        // A blank skip list path stops the run instead of dropping the flag.
        QTest::newRow("skip list") << "/a" << "r" << "f" << " " << key
                                   << "The list of things to skip is missing. Backup stopped rather than uploading "
                                      "everything.";
        QTest::newRow("key name") << "/a" << "r" << "f" << "/s" << "   "
                                  << "This encrypted backup has no encryption password name.";
    }
    void syncArgumentErrors()
    {
        QFETCH(QString, source);
        QFETCH(QString, remote);
        QFETCH(QString, folder);
        QFETCH(QString, skipList);
        QFETCH(QString, keyName);
        QFETCH(QString, message);
        BackupJob job = plainJob();
        job.sourcePath = source;
        job.remoteName = remote;
        job.remoteFolder = folder;
        // Encryption is set in every row so that the last one can reach the key name check; the
        // other rows use a valid name and fail earlier for their own reason.
        job.encryption = BackupEncryption{keyName, QStringLiteral("vault")};
        const auto list = RcloneArgumentBuilder::syncArguments(job, skipList, std::nullopt, QStringLiteral("x"), {});
        QVERIFY(!list);
        QCOMPARE(list.error().message(), message);
    }

    void tuning()
    {
        QCOMPARE(TransferTuning::forProvider(QStringLiteral("box")).arguments(),
                 QStringLiteral("--transfers 4 --checkers 8 --tpslimit 10").split(QLatin1Char(' ')));
        // No --tpslimit here: this provider's tuning leaves the flag out altogether instead of
        // passing a zero.
        QCOMPARE(TransferTuning::forProvider(QStringLiteral("s3")).arguments(),
                 QStringLiteral("--transfers 16 --checkers 32").split(QLatin1Char(' ')));
        QCOMPARE(TransferTuning::forProvider(QStringLiteral("sftp")).arguments(),
                 QStringLiteral("--transfers 4 --checkers 4").split(QLatin1Char(' ')));
        // An unknown or empty provider falls back to the personal cloud values, so a job always
        // gets some tuning.
        QCOMPARE(TransferTuning::forProvider(QStringLiteral("nowhere")), TransferTuning::personalCloud());
        QCOMPARE(TransferTuning::forProvider(QString()), TransferTuning::personalCloud());
    }

    void rcloneTexts()
    {
        using namespace RcloneText;
        // The label is put in lower case, each run of other characters becomes one dash, and none
        // is left at the end: "Work Drive (2)" gives work-drive-2. That 2 comes from the label,
        // not from counting.
        QCOMPARE(uniqueRemoteName(QStringLiteral("google-drive"), QStringLiteral("Work Drive (2)"), {}, {}),
                 QStringLiteral("qor-google-drive-work-drive-2"));
        // The plain name and the one with -2 are taken, so counting goes on to 3.
        QCOMPARE(uniqueRemoteName(QStringLiteral("google-drive"), QString(), {},
                                  {QStringLiteral("qor-google-drive"), QStringLiteral("qor-google-drive-2")}),
                 QStringLiteral("qor-google-drive-3"));
        // Nothing in this label can be used in a name, so it is treated as if there were none,
        // without a trailing dash.
        QCOMPARE(uniqueRemoteName(QStringLiteral("box"), QStringLiteral("ü€"), {}, {}), QStringLiteral("qor-box"));
        BackupConnection saved;
        saved.providerID = QStringLiteral("box");
        saved.accountLabel = QStringLiteral("me");
        saved.remoteName = QStringLiteral("mine");
        // A saved connection with the same provider and label gives back its own remote name, even
        // though that name is in the list of those taken. Connecting again thus reuses the remote
        // instead of adding a second one.
        QCOMPARE(uniqueRemoteName(QStringLiteral("box"), QStringLiteral("me"), {saved}, {QStringLiteral("mine")}),
                 QStringLiteral("mine"));
        // More than trimming: only lines ending in a colon are kept, as remote names without that
        // colon. "plain" has none, and ":" has no name left, so both are dropped.
        QCOMPARE(nonEmptyTrimmedLines(QStringLiteral("gdrive:\n\n  box-1:  \nplain\n:\n")),
                 (QStringList{QStringLiteral("gdrive"), QStringLiteral("box-1")}));
        // The first line is valid JSON too, but holds no access_token, so the search goes on. The
        // line found is returned without its surrounding blanks.
        QCOMPARE(tokenJSONLine(QStringLiteral("{\"x\":1}\n   {\"access_token\":\"a\"}  \nmore\n")),
                 QStringLiteral("{\"access_token\":\"a\"}"));
        QVERIFY(!tokenJSONLine(QStringLiteral("{\"x\":1}\n")));
    }

    void progressLines()
    {
        const BackupProgress empty;
        // Before the first statistics line, a known zero is shown as 0 and an unknown value as a
        // dash; a rate of files is absent altogether.
        QCOMPARE(empty.elapsedText(), QStringLiteral("0 s"));
        QCOMPARE(empty.remainingText(), QStringLiteral("\u2014"));
        QCOMPARE(empty.filesText(), QStringLiteral("0"));
        QCOMPARE(empty.rateText(), QStringLiteral("\u2014"));
        QVERIFY(!empty.filesPerSecondText());

        // applyingLine returns a changed copy and leaves its object alone, which is why "empty"
        // can serve again further down.
        BackupProgress p = empty.applyingLine(
            u"{\"level\":\"info\",\"stats\":{\"transfers\":3,\"totalTransfers\":5,\"bytes\":1234.9,\"totalBytes\":5000,"
            u"\"speed\":2000,\"eta\":null,\"checks\":2,\"totalChecks\":4,\"listed\":7,\"elapsedTime\":10,\"errors\":1,"
            u"\"transferring\":[{\"name\":\"a/b.txt\",\"percentage\":40}]}}");
        QCOMPARE(p.filesDone, 3);
        // rclone's 1234.9 bytes are cut to a whole number, not rounded up.
        QCOMPARE(p.bytesDone, qint64(1234));
        QCOMPARE(p.currentFile, QStringLiteral("a/b.txt"));
        QCOMPARE(p.currentFilePercent, 40);
        QCOMPARE(p.remainingText(), QStringLiteral("\u2014"));
        // 3 files in 10 seconds are 0.3 a second.
        QCOMPARE(p.filesPerSecondText(), QStringLiteral("0.3 files/s"));
        QVERIFY(p.movedFrom(empty));
        // No eta keeps it absent; an empty transferring list keeps the file.
        p = p.applyingLine(u"{\"stats\":{\"transferring\":[],\"transfers\":25}}");
        QVERIFY(!p.secondsRemaining);
        QCOMPARE(p.currentFile, QStringLiteral("a/b.txt"));
        // This line had no elapsed time, so the 10 seconds from before still hold: 25 / 10 = 2.5,
        // shown without decimals as 2.
        QCOMPARE(p.filesPerSecondText(), QStringLiteral("2 files/s"));
        p = p.applyingLine(u"{\"stats\":{\"eta\":75}}");
        // 75 seconds are one full minute; the 15 left over are not shown.
        QCOMPARE(p.remainingText(), QStringLiteral("1 min"));
        // A line without statistics can still name the file being worked on, through its "object"
        // field.
        p = p.applyingLine(u"{\"object\":\"c.txt\",\"level\":\"info\"}");
        QCOMPARE(p.currentFile, QStringLiteral("c.txt"));
        QCOMPARE(p.applyingLine(u"{\"object\":\"\"}"), p);
        // The log mixes the runner's own lines with rclone's. Text that is not JSON must change
        // nothing.
        QCOMPARE(p.applyingLine(u"2026/03/01 runner: starting"), p);
        // 1e300 does not fit a 64-bit number and "x" is no number at all; both are ignored and the
        // earlier values stay.
        QCOMPARE(p.applyingLine(u"{\"stats\":{\"bytes\":1e300,\"transfers\":\"x\"}}"), p);
        // A chunk whose last line is cut keeps what the complete lines made.
        const BackupProgress chunk
            = empty.applyingText(u"{\"stats\":{\"transfers\":1}}\n\n{\"stats\":{\"transfers\":2}}\n{\"stats\":{\"trans");
        // The first two lines count and the blank one between them is skipped. The third is cut
        // off in the middle and must not disturb the result.
        QCOMPARE(chunk.filesDone, 2);

        // Despite the name, only lines of level "error" with a text are returned; those of level
        // "warning" are not.
        QCOMPARE(rcloneWarning(u"{\"level\":\"error\",\"msg\":\"boom\"}"), QStringLiteral("boom"));
        QVERIFY(!rcloneWarning(u"{\"level\":\"warning\",\"msg\":\"careful\"}"));
        QVERIFY(!rcloneWarning(u"{\"level\":\"error\",\"msg\":\"\"}"));
    }

    // What a sync left out, from rclone's lines: only its first attempt
    // counts (its retries repeat the same lines); a refused name is told
    // apart from another failure to copy the same file.
    void leftOutFromLogLines()
    {
        // Name and message go into the JSON as they are, without escaping. A caller that needs a
        // quotation mark inside them has to write it already escaped, as the directory messages
        // below do.
        const auto twin = [](const char* kind, const char* name) {
            return QStringLiteral("{\"level\":\"warning\",\"msg\":\"Duplicate %1 found in source - ignoring\","
                                  "\"object\":\"%2\"}")
                .arg(QLatin1String(kind), QLatin1String(name));
        };
        const auto error = [](const char* message, const char* name) {
            return QStringLiteral("{\"level\":\"error\",\"msg\":\"%1\",\"object\":\"%2\"}")
                .arg(QLatin1String(message), QLatin1String(name));
        };
        RcloneLeftOut folder;
        // The flag true tells that the pair are folders, which changes the wording of the reason.
        folder.take(twin("directory", "Photos/raw"));
        QCOMPARE(folder.caseTwinsReason(),
                 ScheduledRunOutcome::caseTwinsReason(QStringLiteral("Photos/raw"), true, QStringLiteral("1")));
        QCOMPARE(folder.refusedNamesReason(), std::nullopt);

        RcloneLeftOut repeated;
        // The line "Attempt 1/3 failed" closes the count, so the second round adds nothing: two
        // twins and one refused name, not four and two. The first twin met, a/readme, is the one
        // named.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            repeated.take(twin("object", "a/readme"));
            repeated.take(twin("object", "b/notes"));
            // Counts as a refused name because the path that could not be opened ends in the very
            // file being copied, and the error is "operation not permitted".
            repeated.take(error("Failed to copy: open /d/current/x:y.txt: operation not permitted", "x:y.txt"));
            // A consequence of the earlier failures, not a failure of its own, so it must not
            // count among the other errors.
            repeated.take(error("not deleting files as there were IO errors", "Local file system at /d/current"));
            repeated.take(QStringLiteral("{\"level\":\"error\",\"msg\":\"Attempt %1/3 failed with 1 errors\"}").arg(attempt));
        }
        QCOMPARE(repeated.caseTwinsReason(),
                 ScheduledRunOutcome::caseTwinsReason(QStringLiteral("a/readme"), false, QStringLiteral("2")));
        QCOMPARE(repeated.refusedNamesReason(),
                 ScheduledRunOutcome::refusedNamesReason(QStringLiteral("x:y.txt"), QStringLiteral("1")));
        QVERIFY(!repeated.otherErrors());

        // Refused while opening the source, or another error: not a name the destination refused.
        RcloneLeftOut other;
        other.take(error("Failed to copy: failed to open source object: permission denied", "x.txt"));
        // The path that failed is other.txt while the line is about x.txt, so the refusal cannot
        // be blamed on that name.
        other.take(error("Failed to copy: open /d/current/other.txt: operation not permitted", "x.txt"));
        QCOMPARE(other.refusedNamesReason(), std::nullopt);
        QVERIFY(other.otherErrors());
        QCOMPARE(other.caseTwinsReason(), std::nullopt);

        // Items of the source it could not read: files and folders of the
        // source, each once, named in the sentence the runner uses; a folder
        // of the destination it could not open is another error.
        RcloneLeftOut unreadable(QStringLiteral("/home/me/Photos/"));
        // Builds rclone's two ways of saying that an item cannot be read, one for folders and one
        // for files, both with the full path below the source given to the constructor. That path
        // tells the source from the destination.
        const auto denied = [&](const QString& name, bool folder) {
            const QString path = QStringLiteral("/home/me/Photos/") + name;
            unreadable.take(
                error(qPrintable(folder ? QStringLiteral("failed to open directory \\\"%1\\\": open %2: permission denied").arg(name, path)
                                        : QStringLiteral("Failed to copy: failed to open source object: open %1: permission denied").arg(path)),
                      qPrintable(name)));
        };
        denied(QStringLiteral("private"), true);
        denied(QStringLiteral("a.txt"), false);
        // The same file again, which must not raise the count: two items, not three.
        denied(QStringLiteral("a.txt"), false);
        unreadable.take(error("not deleting files as there were IO errors", "Local file system at /d/current"));
        QVERIFY(!unreadable.otherErrors());
        // Not decided yet, since another error could still follow in this attempt. Only the line
        // that ends the attempt shows that unreadable items were all there was, so that a second
        // try would fail the same way.
        QVERIFY(!unreadable.retryCannotPass());
        unreadable.take(QStringLiteral("{\"level\":\"error\",\"msg\":\"Attempt 1/3 failed with 2 errors\"}"));
        QVERIFY(unreadable.retryCannotPass());
        // Comes after the end of the first attempt and so is missing from the reason below.
        denied(QStringLiteral("later.txt"), false);
        QCOMPARE(unreadable.unreadableReason(),
                 ScheduledRunOutcome::unreadableItemsReason({QStringLiteral("private"), QStringLiteral("a.txt")}, 2));
        QCOMPARE(unreadable.unreadableReason(),
                 QStringLiteral("2 items in the source could not be read (permission denied), so they were not backed "
                                "up: \u201Cprivate\u201D, \u201Ca.txt\u201D. Until they can be read, files deleted "
                                "from the source stay in the backup. Check their permissions, then run the backup "
                                "again."));
        RcloneLeftOut destination(QStringLiteral("/home/me/Photos"));
        // PhotosBackup begins with the same letters as the source folder but lies beside it.
        // Comparing the paths without the separating slash would wrongly take it for an item of
        // the source.
        destination.take(error("failed to open directory \\\"x\\\": open /home/me/PhotosBackup/x: permission denied", "x"));
        QCOMPARE(destination.unreadableReason(), std::nullopt);
        QVERIFY(destination.otherErrors());
        QVERIFY(!destination.retryCannotPass());

        // Past three, the rest are counted.
        QCOMPARE(ScheduledRunOutcome::unreadableItemsReason(
                     {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, 5),
                 QStringLiteral("5 items in the source could not be read (permission denied), so they were not backed "
                                "up: \u201Ca\u201D, \u201Cb\u201D, \u201Cc\u201D and 2 more. Until they can be "
                                "read, files deleted from the source stay in the backup. Check their permissions, then "
                                "run the backup again."));
    }

    void progressTexts_data()
    {
        QTest::addColumn<int>("remaining");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << 59 << "under a minute";
        // Zero seconds counts as unknown, not as "under a minute".
        QTest::newRow("0") << 0 << "\u2014";
        QTest::newRow("75") << 75 << "1 min";
        QTest::newRow("3600") << 3600 << "1 h";
        // 3659 seconds are one hour, no full minute and 59 seconds. A remaining time leaves out
        // zero minutes, so the text changes only at 3660.
        QTest::newRow("3659") << 3659 << "1 h";
        QTest::newRow("3660") << 3660 << "1 h 1 min";
    }
    void progressTexts()
    {
        QFETCH(int, remaining);
        QFETCH(QString, text);
        BackupProgress p;
        p.secondsRemaining = remaining;
        QCOMPARE(p.remainingText(), text);
        // The part of a second is cut off, so 59.9 does not become a minute.
        p.elapsedSeconds = 59.9;
        QCOMPARE(p.elapsedText(), QStringLiteral("59 s"));
        p.elapsedSeconds = 3600;
        // Unlike the remaining time, the elapsed time keeps its zero minutes.
        QCOMPARE(p.elapsedText(), QStringLiteral("1 h 0 min"));
        p.filesDone = 5;
        p.elapsedSeconds = 1;
        // One second is too short for a rate that means anything, so none is given although five
        // files are done.
        QVERIFY(!p.filesPerSecondText());
    }

    void outcomeRecords()
    {
        const auto decode = [](const char* text) { return ScheduledRunOutcome::fromBytes(QByteArray(text)); };
        // Ends right after the colon of exitStatus, so the text passed to make begins with the
        // status and must close the object. Start and finish are 60 seconds apart.
        const char* head = R"({"jobID":"abc","startedAt":100,"finishedAt":160,"exitStatus":)";
        const auto make = [&](const QString& rest) { return ScheduledRunOutcome::fromBytes(QByteArray(head) + rest.toUtf8()); };

        // watchdogKilled must be there and must be a JSON true or false. The numbers 0 and 1 are
        // refused, and so is a record without the field; a record that is refused gives no outcome
        // at all.
        QVERIFY(!make(QStringLiteral("0,\"watchdogKilled\":0}")));
        QVERIFY(!make(QStringLiteral("0,\"watchdogKilled\":1}")));
        QVERIFY(!make(QStringLiteral("0}")));
        QVERIFY(!decode(R"({"jobID":"abc","startedAt":100,"finishedAt":160,"exitStatus":0})"));

        const auto ok = make(QStringLiteral("0,\"watchdogKilled\":false,\"reason\":\"x\",\"volumeUUID\":\"\","
                                            "\"filesTransferred\":null,\"bytesTransferred\":42}"));
        QVERIFY(ok);
        QCOMPARE(ok->volumeUUID, QString());
        const BackupOutcome success = ok->backupOutcome();
        QVERIFY(success.succeeded);
        // The record holds the reason "x", but a run that succeeded shows no message.
        QVERIFY(!success.message);
        // The missing file count reads as 0 while the byte count is kept. countsRecorded needs
        // both, so it stays false here and the zero can be told from a real one.
        QCOMPARE(success.filesTransferred, 0);
        QCOMPARE(success.bytesTransferred, qint64(42));
        QVERIFY(!success.countsRecorded);
        QCOMPARE(success.duration, 60.0);
        // The outcome is dated by its finish, not its start.
        QCOMPARE(success.date, QDateTime::fromSecsSinceEpoch(160, Qt::UTC));

        // Status 75 stands for a run that found the lock taken and 77 for a source it may not
        // read. Both have their own flags, so they are not shown as ordinary failures. With a
        // reason in the record that text is the message, otherwise a standard sentence is used.
        const auto skipped = make(QStringLiteral("75,\"watchdogKilled\":false}"))->backupOutcome();
        QCOMPARE(skipped.skipped, true);
        QCOMPARE(skipped.message, QStringLiteral("Skipped \u2014 another backup is running."));
        const auto access = make(QStringLiteral("77,\"watchdogKilled\":false,\"reason\":\"Cannot read it.\"}"))
                                ->backupOutcome();
        QCOMPARE(access.needsAccess, true);
        QCOMPARE(access.message, QStringLiteral("Cannot read it."));
        QCOMPARE(make(QStringLiteral("143,\"watchdogKilled\":false}"))->backupOutcome().message,
                 QStringLiteral("The scheduled run stopped early (status 143). Check the log, then run it once by "
                                "hand."));
        // The watchdog's mark decides the message here, ahead of the ordinary text for status 1.
        const auto watchdog = make(QStringLiteral("1,\"watchdogKilled\":true}"))->backupOutcome();
        QVERIFY(!watchdog.succeeded && !watchdog.skipped && !watchdog.needsAccess);
        QCOMPARE(watchdog.message, QStringLiteral("The scheduled run passed 4 hours and was stopped. Check the log, "
                                                  "then run it once by hand."));
        // The clock was set back during the run: 100.5 - 200 would be negative, so the duration is
        // held at zero. Both counts are present, so they count as recorded.
        const auto backwards = decode(R"({"jobID":"a","startedAt":200,"finishedAt":100.5,"exitStatus":1,"watchdogKilled":false,"filesTransferred":3,"bytesTransferred":9})");
        QCOMPARE(backwards->backupOutcome().duration, 0.0);
        QCOMPARE(backwards->backupOutcome().countsRecorded, true);
        // Writing and reading again must give an equal record, including the fraction of a second.
        QCOMPARE(ScheduledRunOutcome::fromJson(backwards->toJson()), backwards);
    }

    // The runner's outcome writer: valid JSON whatever the reason holds, and
    // no counts from an earlier run unless this one synced.
    void outcomeWriterFunction()
    {
        QTemporaryDir dir;
        const QString outcome = dir.filePath(QStringLiteral("run-outcome-x.json"));
        const QString stats = dir.filePath(QStringLiteral("run-outcome-x.stats"));
        QFile statsFile(stats);
        QVERIFY(statsFile.open(QIODevice::WriteOnly));
        // These figures, 7 files and 2048 bytes, differ from every result expected below, so a
        // writer that copied them would be noticed.
        statsFile.write(R"({"level":"info","stats":{"bytes":2048,"totalBytes":4096,"totalTransfers":9,"transfers":7}})");
        statsFile.close();
        const QString function = ScheduledRunOutcome::writeOutcomeFunction(QStringLiteral("ABC-1"), outcome, stats);
        // Holds what breaks hand-written JSON: quotation marks, a backslash, a line break, a tab,
        // a bare control character and text beyond ASCII. The apostrophe tests the shell quoting
        // on the way in.
        const QString reason = QStringLiteral("Can't read \"/home/a\\b\"\n\tnow\x01 — done");

        // The function expects START_TS and VOLUME_UUID to be set by the script around it, so both
        // come before the call. A failed check in here returns only from the lambda.
        auto runWith = [&](const QString& tail) {
            const auto result = bash(function + QStringLiteral("START_TS=100\nVOLUME_UUID=\n") + tail);
            QVERIFY2(result.succeeded(), result.standardError.constData());
        };
        runWith(QStringLiteral("write_outcome 1 false ") + os::shellQuoted(reason));
        QFile file(outcome);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        file.close();
        const auto refused = ScheduledRunOutcome::fromBytes(written);
        QVERIFY2(refused, written.constData());
        // The id was given in capitals and is written in lower case, the form the launcher's
        // records have too.
        QCOMPARE(refused->jobID, QStringLiteral("abc-1"));
        QCOMPARE(refused->reason, reason);
        QCOMPARE(refused->startedAt, 100.0);
        // SYNC_STARTED was not set, so the statistics file, though present, is not counted for
        // this run.
        QVERIFY(!refused->filesTransferred && !refused->bytesTransferred);
        QCOMPARE(refused->volumeUUID, QString());

        // rclone's statistics count the bytes of files that failed half-way:
        // the counts are those of the files it said it copied, as the source
        // holds them (one gone since counts no bytes).
        runWith(QStringLiteral("SYNC_STARTED=1\nwrite_outcome 0 false"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        auto synced = ScheduledRunOutcome::fromBytes(file.readAll());
        file.close();
        QVERIFY(synced);
        QCOMPARE(synced->filesTransferred, qint64(0));
        QCOMPARE(synced->bytesTransferred, qint64(0));
        QVERIFY(!synced->reason);

        const QString source = dir.filePath(QStringLiteral("my source"));
        // The leading dash and the blank in the next name check that the writer passes paths in a
        // way no command mistakes for options or splits in two.
        QVERIFY(QDir().mkpath(source + QStringLiteral("/-sub")));
        for (const auto& [name, size] : {std::pair{"a.bin", 1000}, std::pair{"-sub/b c.txt", 24}}) {
            QFile landed(source + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(landed.open(QIODevice::WriteOnly));
            landed.write(QByteArray(size, 'x'));
        }
        QFile copied(stats + QStringLiteral(".copied"));
        QVERIFY(copied.open(QIODevice::WriteOnly));
        // Three names, of which gone.txt does not exist in the source. It still counts as a file,
        // so the result is 3 files and 1000 + 24 = 1024 bytes.
        copied.write("a.bin\n-sub/b c.txt\ngone.txt\n");
        copied.close();
        runWith(QStringLiteral("SYNC_STARTED=1\nSOURCE=") + os::shellQuoted(source) + QStringLiteral("\nwrite_outcome 0 false"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        synced = ScheduledRunOutcome::fromBytes(file.readAll());
        QVERIFY(synced);
        QCOMPARE(synced->filesTransferred, qint64(3));
        QCOMPARE(synced->bytesTransferred, qint64(1024));
        // The list is used up by the writer; left behind, it would be counted again by the next
        // run.
        QVERIFY(!QFileInfo::exists(copied.fileName()));
    }

    void filePathsAndUnits()
    {
        TempHome home;
        const QUuid id(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
        // Files and the unit's label carry the id in lower case, the lock in capitals. A path with
        // the other spelling would be another file, and two sides using different spellings of the
        // lock would not see each other.
        const QString lower = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
        QVERIFY(BackupScheduler::runnerScriptPath(id).endsWith(QStringLiteral("/Corvane/run-backup-") + lower + ".sh"));
        QVERIFY(BackupScheduler::outcomePath(id).endsWith(QStringLiteral("/run-outcome-") + lower + ".json"));
        QVERIFY(BackupScheduler::statsPath(id).endsWith(QStringLiteral("/run-outcome-") + lower + ".stats"));
        QVERIFY(BackupScheduler::runLockPath(id).endsWith(
            QStringLiteral("/qor-backup-6F9619FF-8B86-D011-B42D-00C04FC964FF.lock")));
        QVERIFY(BackupScheduler::servicePath(id).endsWith(QStringLiteral("/systemd/user/") + BackupScheduler::label(id)
                                                          + ".service"));
        QVERIFY(BackupScheduler::label(id).endsWith(QStringLiteral(".backup.") + lower));
        QVERIFY(BackupScheduler::logPath().endsWith(QStringLiteral("/Corvane/backup.log")));
    }

    void goldenUnits_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<QString>("calendar");
        // The hour of the schedule, 9, plays no part in an hourly run; only the minute is used.
        QTest::newRow("hourly") << int(BackupSchedule::Frequency::hourly) << 1 << "*-*-* *:05:00";
        QTest::newRow("daily") << int(BackupSchedule::Frequency::daily) << 1 << "*-*-* 09:05:00";
        QTest::newRow("weekly monday") << int(BackupSchedule::Frequency::weekly) << 1 << "Mon *-*-* 09:05:00";
        // Sunday may be stored as 0 or as 7, and both must give the same unit.
        QTest::newRow("weekly sunday 0") << int(BackupSchedule::Frequency::weekly) << 0 << "Sun *-*-* 09:05:00";
        QTest::newRow("weekly sunday 7") << int(BackupSchedule::Frequency::weekly) << 7 << "Sun *-*-* 09:05:00";
    }
    void goldenUnits()
    {
        QFETCH(int, frequency);
        QFETCH(int, weekday);
        QFETCH(QString, calendar);
        const BackupSchedule schedule{BackupSchedule::Frequency(frequency), 9, 5, weekday};
        // The launcher finds its files from the folders the unit fixes, not
        // from whatever the service manager's environment holds.
        TempHome home;
        // A folder name with a percent sign, blanks and quotation marks, all of which need care in
        // a unit file.
        const QString data = home.file(QStringLiteral("100% \"data\""));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        QString quotedData = data;
        // systemd reads a single percent sign as the start of a specifier, so it is doubled. The
        // quotation marks get a backslash because the value stands inside quotes.
        quotedData.replace(QLatin1Char('%'), QLatin1String("%%")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        const QString environment = QStringLiteral("Environment=\"XDG_CONFIG_HOME=") + home.file(".config")
                                    + QStringLiteral("\"\nEnvironment=\"XDG_DATA_HOME=") + quotedData
                                    + QStringLiteral("\"\nEnvironment=\"XDG_STATE_HOME=") + home.file(".local/state")
                                    + QStringLiteral("\"\nEnvironment=\"XDG_CACHE_HOME=") + home.file(".cache")
                                    + QStringLiteral("\"\n");
        const auto units = BackupScheduler::unitText(schedule, QStringLiteral("/d/run-backup-x.sh"),
                                                     QStringLiteral("/s/100% & more/backup.log"),
                                                     QStringLiteral("org.corvane.Corvane.backup.x"),
                                                     QStringLiteral("/usr/bin/corvane"),
                                                     QUuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")));
        QVERIFY(units);
        // The log paths are not in quotes: after "append:" the rest of the line is the path, so
        // blanks stay as they are and only the percent sign is doubled.
        QCOMPARE(units->service,
                 QStringLiteral("# Started by the installed program /usr/bin/corvane\n"
                                "[Unit]\nDescription=Corvane backup org.corvane.Corvane.backup.x\n\n[Service]\n"
                                "Type=oneshot\nExecStart=\"/usr/bin/corvane\" \"--backup-run-scheduled\" "
                                "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"\nNice=10\nIOSchedulingClass=idle\nWorkingDirectory=/\n")
                     + environment
                     + QStringLiteral("StandardOutput=append:/s/100%% & more/backup.log\n"
                                      "StandardError=append:/s/100%% & more/backup.log\n"));
        // Persistent=true makes systemd catch up on a start that was missed while the machine was
        // off.
        QCOMPARE(units->timer,
                 QStringLiteral("[Unit]\nDescription=Corvane backup schedule org.corvane.Corvane.backup.x\n\n"
                                "[Timer]\nOnCalendar=")
                     + calendar
                     + QStringLiteral("\nPersistent=true\nUnit=org.corvane.Corvane.backup.x.service\n\n"
                                      "[Install]\nWantedBy=timers.target\n"));

        // The service manager accepts the expression and fires on the day the summary names.
        os::ChildSpec spec;
        spec.program = QStringLiteral("systemd-analyze");
        spec.arguments = {QStringLiteral("calendar"), calendar};
        spec.timeLimitMs = 30000;
        const auto result = os::ChildProcess::run(spec);
        QVERIFY2(result.succeeded(), result.standardError.constData());
        const QString out = QString::fromUtf8(result.standardOutput);
        // The expression is already in systemd's own normal form, so it must come back unchanged.
        QVERIFY(out.contains(QStringLiteral("Normalized form: ") + calendar));
        if (schedule.frequency == BackupSchedule::Frequency::weekly) {
            const qsizetype at = out.indexOf(QStringLiteral("Next elapse: "));
            QVERIFY(at >= 0);
            // "Next elapse: " is 13 characters long, and the three after it are the short name of
            // the day, such as "Mon". The summary's full day name begins with the same letters.
            const QString day = out.mid(at + 13, 3);
            QVERIFY(schedule.summary().startsWith(QStringLiteral("Every ") + day));
        }
    }

    // The preparation runs off the calling thread and reports the source
    // guard's refusal as the run's failure.
    void preparationRefusesMissingSource()
    {
        TempHome home;
        BackupJob job = plainJob();
        job.sourcePath = home.file(QStringLiteral("not-there"));
        QFutureWatcher<PreparedRun> watcher;
        bool done = false;
        // Connected before the future is set, so that a preparation that ends quickly is not
        // missed. The signal arrives through the event loop, which the waiting macro below keeps
        // running.
        connect(&watcher, &QFutureWatcher<PreparedRun>::finished, this, [&] { done = true; });
        watcher.setFuture(BackupRunPreparation::prepare(job, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        const PreparedRun prepared = watcher.result();
        QCOMPARE(prepared.jobID, job.id);
        QVERIFY(!prepared.ready());
        // A missing folder must be reported as such and not as a source that took too long to
        // answer.
        QVERIFY(!prepared.timedOut);
        QCOMPARE(prepared.sourceVerdict.kind, BackupSourceGuard::Verdict::Kind::missing);
        QCOMPARE(prepared.failure, prepared.sourceVerdict.message(job.sourcePath));
    }

    void unitEscapingAndReading()
    {
        const BackupSchedule daily{BackupSchedule::Frequency::daily, 23, 30, 1};
        // Collects the characters that mean something in a unit file or a shell. In the unit the
        // dollar sign and the percent sign are doubled, and the quotation mark and the backslash
        // each get a backslash; the apostrophe stays.
        const QString script = QStringLiteral("/home/o'neil/$HOME \"100%\"\\x/run.sh");
        // Without a program and a job id the unit starts the script through bash directly, instead
        // of through the application's launcher mode.
        const auto units = BackupScheduler::unitText(daily, script, QStringLiteral("/l/backup.log"),
                                                     QStringLiteral("l"), std::nullopt, std::nullopt);
        QVERIFY(units);
        QVERIFY(units->service.contains(
            QStringLiteral("ExecStart=\"/bin/bash\" \"/home/o'neil/$$HOME \\\"100%%\\\"\\\\x/run.sh\"\n")));
        // Reading must undo the escaping exactly, otherwise the path found in an installed unit
        // would not match the script's real one.
        QCOMPARE(BackupScheduler::execStartArguments(units->service), (QStringList{QStringLiteral("/bin/bash"), script}));
        // The test function accepts any path, yet bash is still recognised as the direct way and
        // not taken for the application.
        const auto direct = BackupScheduler::startedProgram(units->service, [](const QString&) { return true; });
        QCOMPARE(direct.kind, BackupScheduler::StartedProgram::Kind::directRunner);
        const auto byApp = BackupScheduler::startedProgram(
            QStringLiteral("[Service]\nExecStart=\"/opt/corvane\" \"--backup-run-scheduled\" \"x\"\n"),
            [](const QString& path) { return path == QLatin1String("/opt/corvane"); });
        QCOMPARE(byApp.kind, BackupScheduler::StartedProgram::Kind::executable);
        QCOMPARE(byApp.executable, QStringLiteral("/opt/corvane"));
        QVERIFY(byApp.executableAccepted);
        // The function passed here is empty and would throw if called, so a missing unit, or one
        // without ExecStart, has to be settled before anyone asks it.
        QCOMPARE(BackupScheduler::startedProgram(std::nullopt, {}).kind,
                 BackupScheduler::StartedProgram::Kind::undetermined);
        QCOMPARE(BackupScheduler::startedProgram(QStringLiteral("[Service]\n"), {}).kind,
                 BackupScheduler::StartedProgram::Kind::undetermined);

        // Out-of-range values give no unit at all rather than a wrong time.
        QVERIFY(!BackupScheduler::unitText(BackupSchedule{BackupSchedule::Frequency::daily, 24, 0, 1}, script,
                                           QStringLiteral("/l"), QStringLiteral("l"), std::nullopt, std::nullopt));
        // Minute 60 is refused even for an hourly run, and weekday 8 lies past the second spelling
        // of Sunday.
        QVERIFY(!BackupSchedule({BackupSchedule::Frequency::hourly, 0, 60, 1}).systemdCalendar());
        QVERIFY(!BackupSchedule({BackupSchedule::Frequency::weekly, 1, 0, 8}).systemdCalendar());

        TempHome home;
        // The folders a and b do not exist yet; writeFile has to make them. The last argument asks
        // for the executable bit.
        const QString path = home.file(QStringLiteral("a/b/run.sh"));
        QVERIFY(BackupScheduler::writeFile(QStringLiteral("echo hi\n"), path, true));
        QCOMPARE(QFile(path).permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
    }
};

// Sets up a QCoreApplication without a graphical session, which the child processes and the future
// watcher need for their signals.
QTEST_GUILESS_MAIN(BackupRunsTests)
#include "BackupRunsTests.moc"
