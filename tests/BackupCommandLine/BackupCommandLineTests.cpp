/*
 * Starts the program named by CORVANE_BINARY with backup arguments and compares its output, error
 * text, exit status and the files it leaves behind. A fixture writes a source tree and an rclone
 * configuration, one command saves a job from a job file, and later commands list, run or delete
 * it. Other tests call the job store, the locks or the deletion code in this process, to play the
 * window or a second command beside the child. The tests make their own temporary home, so none
 * relies on a job saved by another, and those that run backups need a working rclone.
 */
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupJobListLock.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupJobDeletion.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupSkipList.h"
#include "OS/Paths.h"
#include "OS/SingleInstance.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "../BackupScheduler/StandInSystemctl.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <signal.h>

namespace {

// What one finished command left behind. A real exit status lies between 0 and 255, so -1 cannot
// be mistaken for one.
struct Result {
    int exitCode = -1;
    QString out, err;
};

// The job list prints ids in upper case while reports and error sentences print them in lower
// case, so the tests need both spellings. The lower one is derived from the upper and must stay
// below it, as constants in a file are initialised from top to bottom.
const QString kID = QStringLiteral("8E2C4A10-5B7D-4F3A-9C61-0D2E3F4A5B6C");
const QString kLowerID = kID.toLower();

// Puts a text in the curly quotes the program's sentences use around names and paths.
QString lq(const QString& s) { return QStringLiteral("\u201C") + s + QStringLiteral("\u201D"); }

// The command line as a user starts it: no display, the test's HOME, and
// the root as working folder so local remote folders are absolute.
QProcessEnvironment commandEnvironment()
{
    // Copies this process's environment at the moment of the call, so a variable set with qputenv
    // in a test, such as CORVANE_TEST_SYSTEMCTL, reaches the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed as well, so that a platform chosen for the test run is not handed to the child.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// Returns without waiting for the child to start or finish. Tests that act on a running command
// call this and later finish(); the others use corvane(), which does both. The default environment
// is built anew at each call, so it reflects changes made since the previous one.
void startCorvane(QProcess& p, const QStringList& args, const QProcessEnvironment& env = commandEnvironment())
{
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral("/"));
    p.start(qEnvironmentVariable("CORVANE_BINARY"), args);
}

// Waits for a process the caller has started and collects its result. A process stopped with
// SIGSTOP must be resumed before this is called, or the wait runs into its two-minute limit.
Result finish(QProcess& p)
{
    p.waitForFinished(120000);
    // A process ended by a signal has no exit status of its own. It is reported as -1, which fails
    // the comparisons with 0, 1 and 75.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Result corvane(const QStringList& args, const QProcessEnvironment& env = commandEnvironment())
{
    QProcess p;
    startCorvane(p, args, env);
    return finish(p);
}

// The environments of sessions other than the desktop's: one with another
// runtime folder, and one with none at all (cron, ssh, a bare unit).
QList<QProcessEnvironment> otherSessions(const QString& otherRuntime)
{
    // The folder is made for its owner alone, as a runtime folder has to be.
    QDir().mkpath(otherRuntime);
    QFile::setPermissions(otherRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment other = commandEnvironment();
    other.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
    QProcessEnvironment none = commandEnvironment();
    // The bus address goes too, so this session has neither a runtime folder nor a pointer to the
    // desktop's session bus.
    none.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    none.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return {other, none};
}


// Creates missing parent folders and replaces what the file held before. Returning the path lets a
// caller write a file and pass it on in one expression.
QString write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Gives an empty string for a file that can't be opened. That lets the tests poll for a lock's pid
// file before the run has created it.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A missing or malformed outcome gives an empty object. Callers that expect status 0 therefore
// read it with toInt(-1), because the plain default of 0 would pass for a successful run.
QJsonObject outcomeOf(const QUuid& id)
{
    return QJsonDocument::fromJson(readText(BackupScheduler::outcomePath(id)).toUtf8()).object();
}

// The job list prints a slash as backslash and slash, so expected paths need the same form:
// "/tmp/a" becomes "\/tmp\/a". The argument is a copy because replace() edits in place.
QString escapedSlashes(QString s) { return s.replace(QLatin1Char('/'), QLatin1String("\\/")); }

// A home with a source folder and rclone's configuration holding one local
// remote, "dest".
struct Fixture {
    // Must stay the first member: the two paths below are computed from it while the fixture is
    // built, and members are initialised in the order they are declared.
    TempHome home;
    QString source = home.file(QStringLiteral("Documents/Projects"));
    // Only the path is set here; the folder is not created by the fixture.
    QString backup = home.file(QStringLiteral("backup"));

    // Lays out one file for each case: two under docs, one in notes outside the chosen subfolders,
    // and one that the rule "*.tmp" skips. The configuration path is asked for in the body, when
    // the temporary home already exists.
    Fixture()
    {
        write(source + QStringLiteral("/docs/a.txt"), "alpha\n");
        write(source + QStringLiteral("/docs/sub/b.txt"), QByteArray(70000, 'b'));
        write(source + QStringLiteral("/notes/c.txt"), "not chosen\n");
        write(source + QStringLiteral("/docs/scratch.tmp"), "skipped\n");
        write(os::Paths::applicationSupport() + QStringLiteral("/rclone.conf"), "[dest]\ntype = local\n");
    }

    // A job file from JSON members (without the braces).
    QString jobFile(const QString& members, const QString& name = QStringLiteral("job.json")) const
    {
        // The members are put in as they are, without escaping. A second call with the default
        // name overwrites the first file, so a test that needs two job files at once passes a
        // name.
        return write(home.file(name), (QStringLiteral("{") + members + QStringLiteral("}")).toUtf8());
    }
    // A job written untidily on purpose. The backup path already begins with a slash, so "/%3/"
    // yields a doubled one in front and one at the end; "docs " ends in a space, "/docs/sub" lies
    // inside it, and one key is unknown. Replacing all three values in a single arg() call keeps a
    // "%" sequence inside a path from being replaced in turn.
    QString standardMembers() const
    {
        return QStringLiteral(R"("id": "%1", "name": "Projects", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "/%3/", "providerID": "sftp", "includedSubpaths": ["docs ", "/docs/sub"],
            "excludePatterns": ["*.tmp"], "unknownKey": true)")
            .arg(kID, source, backup);
    }
    // The backup path without its leading slash, the form in which reports print the destination:
    // "/tmp/x/backup" becomes "tmp/x/backup".
    QString trimmedBackup() const { return backup.mid(1); }
};

} // namespace

// Saves a job through the command line, showing its error when it fails.
#define CREATE_OK(file)                                                                                      \
    do {                                                                                                     \
        const Result created_ = corvane({"--backup-create-job", file});                                      \
        QVERIFY2(created_.exitCode == 0, qPrintable(created_.err));                                          \
    } while (false)

class BackupCommandLineTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Wrong arguments and unknown jobs: the whole usage text or the exact
    // sentence after "error: ", status 1, nothing on standard output.
    void argumentRules_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // Taken from the program's own function, so these rows check that the whole usage text is
        // printed and not how it is worded.
        const QString usage = BackupCommandLine::usageText();
        const QString other = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        QTest::newRow("bare prefix") << QStringList{"--backup-"} << usage;
        QTest::newRow("unknown verb") << QStringList{"--backup-restore"} << usage;
        QTest::newRow("delete without id") << QStringList{"--backup-delete-job"} << usage;
        QTest::newRow("delete with two ids") << QStringList{"--backup-delete-job", kID, kID} << usage;
        // Deletion takes an id; a job's name is answered with the usage text.
        QTest::newRow("delete with a name") << QStringList{"--backup-delete-job", "Projects"} << usage;
        QTest::newRow("run-now with --verify") << QStringList{"--backup-run-now", kID, "--verify"} << usage;
        QTest::newRow("run-now without id") << QStringList{"--backup-run-now"} << usage;
        QTest::newRow("ensure-key with two") << QStringList{"--backup-ensure-key", "a", "b"} << usage;
        QTest::newRow("create without file") << QStringList{"--backup-create-job"} << usage;
        // QUuid itself reads an id in braces, so refusing this one takes a check of the written
        // form.
        QTest::newRow("run-scheduled braces") << QStringList{"--backup-run-scheduled", "{" + kID + "}"} << usage;
        QTest::newRow("run-now unknown, as typed")
            << QStringList{"--backup-run-now", other, "--no-watchdog"} << "No saved job with id " + other + ".";
        // The id is typed in upper case and comes back in lower case.
        QTest::newRow("delete unknown, lower case")
            << QStringList{"--backup-delete-job", kID} << "No saved job with id " + kLowerID + ".";
        QTest::newRow("approve unknown, lower case")
            << QStringList{"--backup-approve-disk", kID} << "No saved job with id " + kLowerID + ".";
        // The spaces and the tab around the name are gone in the sentence, so the name is trimmed
        // before it is looked up and reported.
        QTest::newRow("password never made from a name")
            << QStringList{"--backup-ensure-key", "  No such key\t"}
            << "No encryption password named \u201CNo such key\u201D exists, and one is only made together with "
               "its job, after checking that the job's encrypted folder is empty or new. Run --backup-ensure-key "
               "<job.json> (or --backup-create-job <job.json>) instead. Nothing was created.";
    }
    void argumentRules()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // No job is saved in this home, which is what makes the well-formed ids in the rows
        // unknown.
        TempHome home;
        const Result r = corvane(args);
        // The sentence is compared in full, including the prefix and the final line feed. Extra
        // lines on standard error would fail it too.
        QCOMPARE(r.err, "error: " + error + "\n");
        QCOMPARE(r.out, QString());
        QCOMPARE(r.exitCode, 1);
    }

    // An empty store lists as an empty array; extra arguments are ignored.
    void emptyList()
    {
        TempHome home;
        // The array and nothing else goes to standard output, so another program can parse it.
        const Result r = corvane({"--backup-list-jobs", "--extra", "x"});
        QCOMPARE(r.out, QStringLiteral("[]\n"));
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exitCode, 0);
    }

    // Create, list, print the runner and delete one job end to end.
    void createListPrintDelete()
    {
        Fixture f;
        const QString file = f.jobFile(f.standardMembers());
        const QUuid id(kID);

        // The argument after the job file has no meaning to the verb and must not change the
        // result.
        const Result created = corvane({"--backup-create-job", file, "ignored"});
        QCOMPARE(created.err, QString());
        // The scheduler is asked in this process for the path the child used. That works because
        // both run with the same home.
        const QString runner = BackupScheduler::runnerScriptPath(id);
        // The report shows what became of the untidy job file: the slashes around the destination
        // are gone and "/current" is added. One exclude pattern makes "its own, 1 rule", and the
        // 90 days are the default, since the file names no retention.
        QCOMPARE(created.out, QStringList({
                                  "saved job " + kLowerID + " \u2014 Projects",
                                  "  source:      " + f.source,
                                  "  destination: dest:" + f.trimmedBackup() + "/current",
                                  "  skip list:   its own, 1 rule \u2014 " + BackupSkipList::jobListPath(id),
                                  "  retention:   90 days",
                                  "  schedule:    only when run by hand",
                                  "  encryption:  none (plain files)",
                                  "  runner:      " + runner,
                              }).join('\n') + '\n');
        QCOMPARE(created.exitCode, 0);
        QVERIFY(QFileInfo(runner).isExecutable());
        // The filter file goes with the chosen subfolders. The scheduled job further down names
        // none, and its deletion report lists no such file.
        QVERIFY(QFileInfo::exists(BackupFilterBuilder::filterFilePath(id)));

        // Hand-written subfolders are trimmed and the inner one dropped.
        const QString listed = corvane({"--backup-list-jobs"}).out;
        // The whole text is compared, so key order, indentation and defaults are part of the
        // check. The unknown key is dropped and accountLabel appears as an empty string. The
        // remote folder keeps the slashes it was written with: they are trimmed for the report,
        // not in the saved job. A job without a schedule or encryption has no key for either.
        QCOMPARE(listed, QStringLiteral("[\n"
                                        "  {\n"
                                        "    \"accountLabel\" : \"\",\n"
                                        "    \"excludePatterns\" : [\n"
                                        "      \"*.tmp\"\n"
                                        "    ],\n"
                                        "    \"id\" : \"%1\",\n"
                                        "    \"includedSubpaths\" : [\n"
                                        "      \"docs\"\n"
                                        "    ],\n"
                                        "    \"name\" : \"Projects\",\n"
                                        "    \"providerID\" : \"sftp\",\n"
                                        "    \"remoteFolder\" : \"%2\",\n"
                                        "    \"remoteName\" : \"dest\",\n"
                                        "    \"sourcePath\" : \"%3\",\n"
                                        "    \"versionRetentionDays\" : 90\n"
                                        "  }\n"
                                        "]\n")
                             .arg(kID, escapedSlashes("/" + f.backup + "/"), escapedSlashes(f.source)));

        // The printed runner is the one create-job wrote, and printing writes nothing.
        QFile::remove(runner);
        // The runner was removed first, so its absence after this command proves that printing did
        // not write it. Creating the job again then gives the file to compare with; the printed
        // text has one line feed more.
        const Result printed = corvane({"--backup-print-runner", file});
        QCOMPARE(printed.exitCode, 0);
        QVERIFY(printed.out.startsWith(QLatin1String("#!/bin/bash\n")));
        QVERIFY(!QFileInfo::exists(runner));
        CREATE_OK(file);
        QCOMPARE(printed.out, readText(runner) + "\n");

        // A lock left by a runner that died is stale: deletion takes it away.
        QProcess dead;
        // A real process that is started, killed and waited for gives a PID that no longer belongs
        // to a running process. The PID is read before the kill because processId() returns 0
        // afterwards, and the wait matters because an unreaped process would still count as
        // existing.
        dead.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(dead.waitForStarted());
        const qint64 deadPID = dead.processId();
        dead.kill();
        dead.waitForFinished();
        const QString lock = BackupScheduler::runLockPath(id);
        // A lock is a folder with a pid file of three lines: the holder's PID, the time of the
        // claim and a word. The second line becomes important in the test about skipped runs,
        // where it is compared with the time of the last outcome.
        write(lock + "/pid", QByteArray::number(deadPID) + "\n1700000000\nrunner\n");

        // The job was saved under the upper-case id, so finding it here shows that the letters'
        // case does not matter.
        const Result deleted = corvane({"--backup-delete-job", kLowerID});
        QCOMPARE(deleted.err, QString());
        // The lines follow the order of removal and list only what was there. The backup itself is
        // named as left alone, and a count of 0 takes the plural, "0 other jobs".
        QCOMPARE(deleted.out, QStringList({
                                  "deleted job " + kLowerID + " \u2014 Projects",
                                  "  schedule: none installed",
                                  "  removed: " + runner,
                                  "  removed: " + BackupFilterBuilder::filterFilePath(id),
                                  "  removed: " + BackupSkipList::jobListPath(id),
                                  "  removed: " + lock + " (stale lock)",
                                  "  left untouched: the backup at dest:" + f.trimmedBackup()
                                      + ", the shared skip list, 0 other jobs",
                              }).join('\n') + '\n');
        QCOMPARE(deleted.exitCode, 0);
        QVERIFY(!QFileInfo::exists(lock));
        QCOMPARE(corvane({"--backup-list-jobs"}).out, QStringLiteral("[]\n"));
    }

    // A scheduled job gets its timer from the service manager, and deleting
    // it takes the units away before the job leaves the list.
    void scheduledJobInstallsAndDeletionRemovesItsUnits()
    {
        Fixture f;
        StandInSystemctl systemctl;
        qputenv("CORVANE_TEST_SYSTEMCTL", QFile::encodeName(systemctl.path()));
        // A failed check returns from the test early. The guard clears the variable in that case
        // too, so it does not leak into later tests.
        auto unset = qScopeGuard([] { qunsetenv("CORVANE_TEST_SYSTEMCTL"); });
        const QUuid id(kID);
        // The file gives no name, so "Projects" in the report comes from the last part of the
        // source path. It has no exclude patterns, which selects the shared skip list, and a
        // retention of 0 days reads as "keep forever".
        const QString file = f.jobFile(QStringLiteral(R"("id": "%1", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "Backups/Work", "versionRetentionDays": 0,
            "schedule": {"frequency": "weekly", "hour": 9, "minute": 5, "weekday": 1})")
                                           .arg(kID, f.source));
        // A copy is kept because the job file is rewritten without its schedule below, and the
        // scheduled version is needed once more after that.
        QFile::copy(file, f.home.file("scheduled.json"));
        const Result created = corvane({"--backup-create-job", file});
        QCOMPARE(created.err, QString());
        const QString label = BackupScheduler::label(id);
        // Built from the same numbers as the job file, so the report's line is checked against the
        // schedule's own summary.
        const BackupSchedule schedule{BackupSchedule::Frequency::weekly, 9, 5, 1};
        QCOMPARE(created.out, QStringList({
                                  "saved job " + kLowerID + " \u2014 Projects",
                                  "  source:      " + f.source,
                                  "  destination: dest:Backups/Work/current",
                                  "  skip list:   the shared list \u2014 " + BackupSkipList::sharedListPath(),
                                  "  retention:   keep forever",
                                  "  schedule:    " + schedule.summary(),
                                  "  encryption:  none (plain files)",
                                  "  runner:      " + BackupScheduler::runnerScriptPath(id),
                              }).join('\n') + '\n');
        QCOMPARE(created.exitCode, 0);
        QVERIFY(QFileInfo::exists(BackupScheduler::servicePath(id)));
        QVERIFY(QFileInfo::exists(BackupScheduler::timerPath(id)));
        QVERIFY(systemctl.isActive(label + ".timer"));

        // Saved again without its schedule, the job stops running on it.
        QString unscheduled = readText(file);
        // The pattern is greedy: it runs from the comma before the schedule to the last brace,
        // taking both the schedule's brace and the one that closes the file, so one brace is put
        // back. This holds as long as the schedule is the last member and stands on a single line.
        unscheduled.replace(QRegularExpression(QStringLiteral(",\\s*\"schedule\".*\\}")), QStringLiteral("}"));
        write(file, unscheduled.toUtf8());
        Result again = corvane({"--backup-create-job", file});
        // The output and error text are shown on failure, since only one line of the report is
        // looked for here.
        QVERIFY2(again.out.contains("\n  schedule:    only when run by hand\n"), qPrintable(again.out + again.err));
        QVERIFY(!QFileInfo::exists(BackupScheduler::timerPath(id)));
        QVERIFY(!systemctl.isActive(label + ".timer"));
        // Losing the schedule removes the timer but not the runner, which a run by hand still
        // needs.
        QVERIFY(QFileInfo(BackupScheduler::runnerScriptPath(id)).isExecutable());
        // Saving the scheduled file again under the same id must give the first report word for
        // word, so the job is replaced and not added a second time.
        QCOMPARE(corvane({"--backup-create-job", f.home.file("scheduled.json")}).out, created.out);

        const Result deleted = corvane({"--backup-delete-job", kID});
        QCOMPARE(deleted.err, QString());
        // Here the schedule line carries what was unloaded, where the unscheduled job above reads
        // "none installed". The temporary home held this one job, hence 0 others.
        QCOMPARE(deleted.out, QStringList({
                                  "deleted job " + kLowerID + " \u2014 Projects",
                                  "  schedule: " + label + ": unloaded, schedule file removed.",
                                  "  removed: " + BackupScheduler::runnerScriptPath(id),
                                  "  left untouched: the backup at dest:Backups/Work, the shared skip list, 0 other jobs",
                              }).join('\n') + '\n');
        QCOMPARE(deleted.exitCode, 0);
        QVERIFY(!QFileInfo::exists(BackupScheduler::servicePath(id)));
        QVERIFY(!QFileInfo::exists(BackupScheduler::timerPath(id)));
        QVERIFY(!systemctl.isActive(label + ".timer"));
    }

    // run-now becomes the runner: its status is the runner's, the backup
    // equals the source, and a second run started meanwhile is skipped with
    // status 75 and a skipped outcome.
    void runNowBacksUpAndASecondRunIsSkipped()
    {
        Fixture f;
        // Three hundred small files on top of the fixture's four. The last one, f299.txt, is
        // looked for in the backup at the end.
        for (int i = 0; i < 300; ++i)
            write(f.source + QStringLiteral("/many/f%1.txt").arg(i), QByteArray::number(i));
        const QUuid id(kID);
        const QString file = f.jobFile(QStringLiteral(R"("id": "%1", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "%3")").arg(kID, f.source, f.backup));
        CREATE_OK(file);

        QProcess first;
        startCorvane(first, {"--backup-run-now", kLowerID, "--no-watchdog"});
        QVERIFY(first.waitForStarted());
        const QString lock = BackupScheduler::runLockPath(id);
        // The lock appears some time after the start, so it is polled for. Finding the PID of the
        // started process in it shows that run-now was replaced by the runner and did not start it
        // as a child. The line feed in the comparison keeps PID 123 from matching 1234.
        QTRY_VERIFY_WITH_TIMEOUT(readText(lock + "/pid").startsWith(QString::number(first.processId()) + "\n"), 60000);
        // Held still inside its lock, the first run can neither finish nor
        // write its own outcome while the second one tries.
        QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
        const Result second = corvane({"--backup-run-now", kID});
        // Status 75 tells a skipped run from a failed one.
        QCOMPARE(second.exitCode, 75);
        QVERIFY2(second.out.contains(QStringLiteral("a backup is already running (PID %1) \u2014 skipping this run (status 75).")
                                         .arg(first.processId())),
                 qPrintable(second.out));
        QCOMPARE(first.state(), QProcess::Running);
        // Read while the first run is still held, because that run will write its own outcome over
        // this one. The default of true makes a missing watchdogKilled key fail the check.
        const QJsonObject skipped = QJsonDocument::fromJson(readText(BackupScheduler::outcomePath(id)).toUtf8()).object();
        QCOMPARE(skipped.value("exitStatus").toInt(), 75);
        QCOMPARE(skipped.value("watchdogKilled").toBool(true), false);
        // The first run has to go on before finish() waits for it.
        QCOMPARE(::kill(pid_t(first.processId()), SIGCONT), 0);

        const Result done = finish(first);
        QVERIFY2(done.exitCode == 0, qPrintable(done.out + done.err));
        QVERIFY(!QFileInfo::exists(lock));
        QProcess check;
        // Lets rclone itself compare source and backup. The job has no rules of its own, so the
        // shared list is passed here too; otherwise files skipped by it would count as missing
        // from the backup.
        check.start(QStringLiteral("rclone"), {QStringLiteral("check"), QStringLiteral("--exclude-from"), BackupSkipList::sharedListPath(), f.source, f.backup + "/current"});
        QVERIFY(check.waitForFinished(60000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(f.backup + "/current/many/f299.txt"));
        // The finished run has replaced the skipped outcome with its own status 0.
        QCOMPARE(QJsonDocument::fromJson(readText(BackupScheduler::outcomePath(id)).toUtf8()).object().value("exitStatus").toInt(-1), 0);
    }

    // A remote that is a folder on this computer (a stick): a scheduled run
    // started from the home folder, as a user's unit is, writes to the
    // folder the user chose, never to a copy of it below the home folder;
    // so does a run started by hand there.
    void localRemoteRunFromTheHomeFolder()
    {
        Fixture f;
        const QUuid id(kID);
        const QString file = f.jobFile(QStringLiteral(R"("id": "%1", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "%3")").arg(kID, f.source, f.backup));
        CREATE_OK(file);
        // startCorvane() sets the root as working folder, which would hide the case under test, so
        // the process is set up here with the home folder instead.
        const auto fromHome = [&f](const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(commandEnvironment());
            p.setWorkingDirectory(f.home.home());
            p.start(qEnvironmentVariable("CORVANE_BINARY"), args);
            return finish(p);
        };
        Result r = fromHome({"--backup-run-now", kLowerID});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        // Written between the two runs, so its arrival in the backup proves that the scheduled run
        // copied something and did not merely end with status 0.
        write(f.source + QStringLiteral("/docs/later.txt"), "later\n");
        r = fromHome({"--backup-run-scheduled", kLowerID});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(readText(f.backup + QStringLiteral("/current/docs/a.txt")), QStringLiteral("alpha\n"));
        QCOMPARE(readText(f.backup + QStringLiteral("/current/docs/later.txt")), QStringLiteral("later\n"));
        QCOMPARE(outcomeOf(id).value("exitStatus").toInt(-1), 0);
        // If the absolute folder were taken as relative to the working folder, a home of "/h" and
        // a backup at "/h/backup" would put the copy at "/h/h/backup". That is the path tested
        // here.
        QVERIFY(!QFileInfo::exists(f.home.home() + f.backup));
    }

    // Locks are the user's, whatever the session says: a run started from a
    // session with another runtime folder, or with none, is skipped while
    // another run holds the job, and a changing verb from such a session is
    // refused while the window is open.
    void locksAreTheUsersInEverySession()
    {
        Fixture f;
        for (int i = 0; i < 300; ++i)
            write(f.source + QStringLiteral("/many/f%1.txt").arg(i), QByteArray::number(i));
        const QString file = f.jobFile(QStringLiteral(R"("id": "%1", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "%3")").arg(kID, f.source, f.backup));
        CREATE_OK(file);
        // Two sessions that can't find the desktop's runtime folder, so a lock kept only there
        // would be invisible to them.
        const QList<QProcessEnvironment> sessions = otherSessions(f.home.path() + QStringLiteral("/other-runtime"));

        QProcess first;
        startCorvane(first, {"--backup-run-now", kLowerID, "--no-watchdog"});
        QVERIFY(first.waitForStarted());
        const QString lock = BackupScheduler::runLockPath(QUuid(kID));
        QTRY_VERIFY_WITH_TIMEOUT(readText(lock + "/pid").startsWith(QString::number(first.processId()) + "\n"), 60000);
        QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
        // Resumes the first run if a check in the loop fails and the test returns early. It is
        // declared after the process and therefore runs before the process object is destroyed.
        auto resume = qScopeGuard([&] { ::kill(pid_t(first.processId()), SIGCONT); });
        for (const QProcessEnvironment& session : sessions) {
            const Result second = corvane({"--backup-run-now", kID}, session);
            QVERIFY2(second.exitCode == 75, qPrintable(second.out + second.err));
            // The sentence must name the first run's PID, which shows that the other session reads
            // the same lock and not one of its own.
            QVERIFY2(second.out.contains(QStringLiteral("a backup is already running (PID %1)").arg(first.processId())),
                     qPrintable(second.out));
        }
        // The next line sends the signal itself and checks that it worked. Left armed, the guard
        // would fire after the process had ended, when processId() is 0, and kill() with 0
        // addresses the test's own process group.
        resume.dismiss();
        QCOMPARE(::kill(pid_t(first.processId()), SIGCONT), 0);
        const Result done = finish(first);
        QVERIFY2(done.exitCode == 0, qPrintable(done.out + done.err));

        // Stands for the open window: this process takes the lock in its own session while the
        // commands come from the other two. The backup is over by then, so the refusal can only
        // concern the window.
        os::SingleInstance window;
        QVERIFY(window.acquire());
        for (const QProcessEnvironment& session : sessions) {
            const Result r = corvane({"--backup-create-job", file}, session);
            QCOMPARE(r.err, "error: " + BackupCommandLine::Failure::appOpen().message() + "\n");
            QCOMPARE(r.exitCode, 1);
        }
    }

    // A run arriving after the running one recorded its outcome (it is
    // pruning old versions, still holding the lock) is skipped and leaves
    // that outcome: the result of the run that did the work.
    void aSkipLeavesTheOutcomeOfTheRunThatDidTheWork()
    {
        Fixture f;
        const QString file = f.jobFile(QStringLiteral(R"("id": "%1", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "%3")").arg(kID, f.source, f.backup));
        CREATE_OK(file);
        const QUuid id(kID);
        // A real run provides the outcome, so the times and figures compared below are ones the
        // runner wrote.
        const Result run = corvane({"--backup-run-now", kID});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        // The raw text is kept next to the parsed object, because an outcome rewritten with
        // similar values should be noticed too.
        const QString recorded = readText(BackupScheduler::outcomePath(id));
        const QJsonObject work = outcomeOf(id);
        QCOMPARE(work.value("exitStatus").toInt(-1), 0);
        // A figure that belongs to the run that copied files and would be lost if the skip wrote
        // over it.
        QVERIFY(work.value("filesTransferred").toInt() > 0);
        const qint64 finished = qint64(work.value("finishedAt").toDouble());

        // A live runner of this job holds the lock it claimed before that
        // outcome was written.
        QProcess holder;
        // The last argument only becomes the shell's $0, so the script's path shows in the command
        // line without the script being run. The "; true" keeps bash from replacing itself with
        // sleep, which would take the path out of the command line.
        holder.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 60; true"),
                                                   BackupScheduler::runnerScriptPath(id)});
        QVERIFY(holder.waitForStarted());
        auto stopHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        const QString lock = BackupScheduler::runLockPath(id);
        QVERIFY(QDir().mkpath(lock));
        // If the outcome was finished at 1000, this claim dates from 995: the holder took the lock
        // first and recorded the outcome later, so the outcome is its own and the skip must leave
        // it alone.
        write(lock + "/pid", QByteArray::number(holder.processId()) + "\n" + QByteArray::number(finished - 5) + "\nrunner\n");
        Result skipped = corvane({"--backup-run-now", kID});
        QVERIFY2(skipped.exitCode == 75, qPrintable(skipped.out + skipped.err));
        QCOMPARE(readText(BackupScheduler::outcomePath(id)), recorded);

        // Claimed after that outcome, the holder's own run is under way: the
        // skip is what happened last, and it is recorded.
        write(lock + "/pid", QByteArray::number(holder.processId()) + "\n" + QByteArray::number(finished + 1) + "\nrunner\n");
        skipped = corvane({"--backup-run-now", kID});
        QCOMPARE(skipped.exitCode, 75);
        QCOMPARE(outcomeOf(id).value("exitStatus").toInt(-1), 75);
        // The lock was laid out by the test, so the test takes it away.
        QVERIFY(QDir(lock).removeRecursively());
    }

    // The window never writes an older job list over one a command saved
    // meanwhile (here: while the window was starting): its next change is
    // made to the list on disk.
    void aJobSavedMeanwhileSurvivesAnEditInTheWindow()
    {
        Fixture f;
        // The settings file the child process uses, opened here a second time as the window would.
        os::UserDefaults defaults(os::Paths::defaultsFolder() + QStringLiteral("/defaults.json"));
        // Made before the command saves its job, so this store begins with a list that is soon out
        // of date. Creating it after CREATE_OK would leave nothing to test.
        BackupJobStore window(defaults);
        QVERIFY(window.jobs().empty());
        CREATE_OK(f.jobFile(f.standardMembers()));

        BackupJob edited;
        edited.id = QUuid::createUuid();
        edited.name = QStringLiteral("Music");
        edited.sourcePath = f.home.file(QStringLiteral("Music"));
        edited.remoteName = QStringLiteral("dest");
        edited.remoteFolder = QStringLiteral("music");
        QVERIFY(window.save(edited));
        // The job saved by the command is now known to the window's store as well, so saving took
        // over the list on disk before adding to it.
        QVERIFY(window.job(QUuid(kID)));
        const QString listed = corvane({"--backup-list-jobs"}).out;
        // The list prints ids in upper case, so the new id is converted before it is searched for.
        QVERIFY2(listed.contains(kID) && listed.contains(edited.id.toString(QUuid::WithoutBraces).toUpper()),
                 qPrintable(listed));

        // A removal in the window, too, keeps the job saved meanwhile.
        QVERIFY(window.remove(edited.id));
        QVERIFY(corvane({"--backup-list-jobs"}).out.contains(kID));
    }

    // A job whose run lock has a live holder, or was claimed a moment ago,
    // is never deleted.
    void deletionRefusedWhileRunning()
    {
        Fixture f;
        CREATE_OK(f.jobFile(f.standardMembers()));
        const QString lock = BackupScheduler::runLockPath(QUuid(kID));
        // A lock folder without a pid file is how a lock looks between being claimed and having
        // its PID recorded. No PID can be named yet, so the sentence says that a run is starting.
        QVERIFY(QDir().mkpath(lock));
        Result r = corvane({"--backup-delete-job", kID});
        QCOMPARE(r.err, "error: \u201CProjects\u201D is backing up right now (a run is starting). Stop it first; "
                        "nothing was deleted.\n");
        QCOMPARE(r.exitCode, 1);

        // A live runner: its command line names the job's runner script.
        QProcess runner;
        const QString script = BackupScheduler::runnerScriptPath(QUuid(kID));
        runner.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 60; true"), script});
        QVERIFY(runner.waitForStarted());
        // The claim time is the same old one as in the stale lock of the first deletion test.
        // There the PID was dead and the lock was removed; here it is alive, so the lock's age
        // does not matter.
        write(lock + "/pid", QByteArray::number(runner.processId()) + "\n1700000000\nrunner\n");
        r = corvane({"--backup-delete-job", kID});
        QCOMPARE(r.err, QStringLiteral("error: \u201CProjects\u201D is backing up right now (PID %1). Stop it first; "
                                       "nothing was deleted.\n")
                            .arg(runner.processId()));
        runner.kill();
        runner.waitForFinished();
        // Looked at after both refusals: neither of them removed the job from the list.
        QVERIFY(corvane({"--backup-list-jobs"}).out.contains(kID));
    }

    // The schedule goes before the job: when it cannot be removed, the job
    // and its files stay, and the removal's lines say why.
    void deletionKeepsTheJobWhenItsScheduleStays()
    {
        TempHome home;
        // This test calls the deletion in its own process, with a store in a settings file of its
        // own. The dependencies replace the window check and the removal of the schedule, so both
        // can be made to answer as the test needs.
        const auto defaults = os::UserDefaults::suite(QStringLiteral("deletion"));
        BackupJobStore store(*defaults);
        BackupJob job;
        job.id = QUuid(kID);
        job.name = QStringLiteral("Photos");
        job.sourcePath = home.file(QStringLiteral("Pictures"));
        job.remoteName = QStringLiteral("drive");
        // The blanks and slashes here and in the key name below are there to be trimmed: the final
        // report reads "drive:Backups/Photos" and "Home key".
        job.remoteFolder = QStringLiteral(" /Backups/Photos/ ");
        job.encryption = BackupEncryption{QStringLiteral(" Home key\t"), QStringLiteral("Vault")};
        QVERIFY(store.save(job));
        const QString script = write(BackupScheduler::runnerScriptPath(job.id), "#!/bin/bash\n");

        QStringList order;
        BackupJobDeletion::Dependencies deps;
        deps.isAppRunning = [] { return false; };
        // Asks the store at the moment of the call, which records whether the job was still listed
        // when its schedule was being removed.
        deps.removeSchedule = [&](const QUuid&) {
            order << (store.job(job.id) ? QStringLiteral("schedule, job saved") : QStringLiteral("schedule, job gone"));
            // The first value holds the lines for the report. The second tells whether the
            // schedule is still there; true stops the deletion and keeps the job.
            return BackupJobDeletion::ScheduleRemoval{{QStringLiteral("org.corvane.Corvane.backup.x: still listed.")}, true};
        };
        auto result = BackupJobDeletion::remove(job.id, store, deps);
        QVERIFY(!result);
        QCOMPARE(result.error().message(),
                 QStringLiteral("The schedule could not be removed, so the job was kept: "
                                "org.corvane.Corvane.backup.x: still listed."));
        // One entry means that the removal was tried once, and before the job left the list.
        QCOMPARE(order, QStringList{QStringLiteral("schedule, job saved")});
        QVERIFY(store.job(job.id));
        QVERIFY(QFileInfo::exists(script));

        // Removed this time: an encrypted job's report names its password, and
        // one job left counts in the singular.
        BackupJob other = job;
        // The copy keeps the name "Photos" but gets its own id and folder, so it is a separate job
        // that remains when the first is deleted.
        other.id = QUuid::createUuid();
        other.remoteFolder = QStringLiteral("Elsewhere");
        QVERIFY(store.save(other));
        deps.removeSchedule = [&](const QUuid& id) {
            // The runner is already gone when the deletion gets to the job's files, yet the report
            // below lists it as removed.
            QFile::remove(BackupScheduler::runnerScriptPath(id));
            return BackupJobDeletion::ScheduleRemoval{{QStringLiteral("unit removed.")}, false};
        };
        // The schedule removal would succeed now, so the refusal comes from the open window alone.
        // The same job can be deleted once the answer is switched back.
        deps.isAppRunning = [] { return true; };
        result = BackupJobDeletion::remove(job.id, store, deps);
        QCOMPARE(result.error().message(),
                 QStringLiteral("Corvane is open. Quit it first \u2014 it would save its own copy of the job list "
                                "over this change. Nothing was deleted."));
        deps.isAppRunning = [] { return false; };
        result = BackupJobDeletion::remove(job.id, store, deps);
        QVERIFY(result);
        QCOMPARE(*result, (QStringList{
                              "deleted job " + kLowerID + " \u2014 Photos",
                              "  schedule: unit removed.",
                              "  removed: " + script,
                              "  left untouched: the backup at drive:Backups/Photos, keyring password \u201CHome "
                              "key\u201D, the shared skip list, 1 other job",
                          }));
        QVERIFY(!store.job(job.id));

        // A job list that can't be written is a failure, never "deleted job":
        // here its folder has become a file.
        const QString listFolder = QFileInfo(defaults->filePath()).absolutePath();
        const QString otherScript = write(BackupScheduler::runnerScriptPath(other.id), "#!/bin/bash\n");
        const QString otherOutcome = write(BackupScheduler::outcomePath(other.id), "{}\n");
        QVERIFY(QDir(listFolder).removeRecursively());
        write(listFolder, "not a folder");
        // The schedule goes and only the saving fails, a case apart from the two refusals above:
        // something has changed already, and the sentence has to say so.
        deps.removeSchedule = [&](const QUuid&) { return BackupJobDeletion::ScheduleRemoval{{QStringLiteral("unit removed.")}, false}; };
        result = BackupJobDeletion::remove(other.id, store, deps);
        QVERIFY(!result);
        QCOMPARE(result.error().message(),
                 "The schedule was removed, but the job list couldn't be saved, so \u201CPhotos\u201D is still listed. "
                 "Its other files were kept; check that " + defaults->filePath() + " can be written, then delete it again.");
        // The job is still listed, so the files that belong to it must still exist.
        QVERIFY(QFileInfo::exists(otherScript));
        QVERIFY(QFileInfo::exists(otherOutcome));
    }

    // The deletion holds the job's run lock from its check to its end, so no
    // run starts while the job is taken apart, and lets it go after; the
    // outcome's side files go with the job.
    void deletionHoldsTheRunLock()
    {
        TempHome home;
        const auto defaults = os::UserDefaults::suite(QStringLiteral("deletion-lock"));
        BackupJobStore store(*defaults);
        BackupJob job;
        job.id = QUuid(kID);
        job.name = QStringLiteral("Photos");
        job.sourcePath = home.file(QStringLiteral("Pictures"));
        job.remoteName = QStringLiteral("drive");
        job.remoteFolder = QStringLiteral("Backups/Photos");
        QVERIFY(store.save(job));
        const BackupJobDeletion::Files files = BackupJobDeletion::files(job.id);
        // The files have to exist before the deletion, because its report names only those it
        // found.
        for (const QString& path : {files.outcome, files.stats, files.unreadable, files.accessNote, files.copied})
            write(path, "x\n");

        // Filled from inside the callback, while the deletion is still under way. Once remove()
        // has returned the lock is gone, and there would be nothing left to look at.
        std::optional<BackupLockProbe::Snapshot> duringRemoval;
        BackupJobDeletion::Dependencies deps;
        deps.isAppRunning = [] { return false; };
        deps.removeSchedule = [&](const QUuid& id) {
            duringRemoval = BackupLockProbe::snapshot(BackupScheduler::runLockPath(id));
            return BackupJobDeletion::ScheduleRemoval{{QStringLiteral("unit removed.")}, false};
        };
        const auto result = BackupJobDeletion::remove(job.id, store, deps);
        QVERIFY(result);
        QVERIFY(duringRemoval);
        // The deletion runs in this process, so the lock must carry the test's own PID.
        QCOMPARE(duringRemoval->pid(), qint64(::getpid()));
        // No runner was written, so none is listed. The lock is missing from the report too: it
        // was the deletion's own claim and not a leftover.
        QCOMPARE(*result, (QStringList{
                              "deleted job " + kLowerID + " \u2014 Photos",
                              "  schedule: unit removed.",
                              "  removed: " + files.outcome,
                              "  removed: " + files.stats,
                              "  removed: " + files.unreadable,
                              "  removed: " + files.accessNote,
                              "  removed: " + files.copied,
                              "  left untouched: the backup at drive:Backups/Photos, the shared skip list, 0 other jobs",
                          }));
        // The lock is checked along with the side files, though the report did not mention it.
        for (const QString& path : {files.outcome, files.stats, files.unreadable, files.accessNote, files.copied, files.lock})
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));

        // A schedule that stays keeps the job, and the lock is let go.
        QVERIFY(store.save(job));
        deps.removeSchedule = [](const QUuid&) {
            return BackupJobDeletion::ScheduleRemoval{{QStringLiteral("still listed.")}, true};
        };
        QVERIFY(!BackupJobDeletion::remove(job.id, store, deps));
        QVERIFY(!QFileInfo::exists(files.lock));
    }

    // Job files come from outside: each bad one is refused with its
    // sentence and leaves the job list as it was.
    // A job list that cannot be read is never taken for an empty one: every
    // verb that reads or writes it refuses with the sentence saying what and
    // where its copy is, and nothing writes over the damaged file.
    void unreadableJobListIsRefused_data()
    {
        QTest::addColumn<bool>("cutSettingsFile"); // else: the job list inside it is not JSON
        QTest::newRow("settings file cut off") << true;
        QTest::newRow("job list not JSON") << false;
    }

    // Damages the settings in one of two ways, then tries four verbs on the same damaged file. As
    // they follow each other, a verb that repaired or emptied the list would make the next one
    // fail its checks.
    void unreadableJobListIsRefused()
    {
        QFETCH(bool, cutSettingsFile);
        Fixture f;
        const QString file = f.jobFile(f.standardMembers());
        CREATE_OK(file);
        // Must be the file the child reads, so its path is taken from the same class that the
        // program's settings use.
        const QString settings = os::UserDefaults::standardFilePath();
        if (cutSettingsFile) {
            // Half of a JSON object can't be parsed, so here the settings as a whole are
            // unreadable.
            const QString whole = readText(settings);
            write(settings, whole.left(whole.size() / 2).toUtf8());
        } else {
            // Here the settings file stays valid and only the value stored under the jobs key is
            // broken.
            QVERIFY(os::UserDefaults(settings).set(BackupJobStore::jobsKey, QByteArray("[{\"id\": not json")));
        }
        // Read after the damage, as the state the verbs must leave untouched.
        const QString damaged = readText(settings);
        const QString folder = QFileInfo(settings).absolutePath();
        // The end of the copy's name is not known beforehand, so it is matched with a wildcard.
        // The first case copies the settings file, the second the job list's value, under
        // different names.
        const QString copyPattern = cutSettingsFile ? QStringLiteral("defaults.json.unreadable-*")
                                                    : BackupJobStore::jobsKey + QStringLiteral("-undecodable-*");
        const QString told = cutSettingsFile
            ? QStringLiteral("error: The backup jobs couldn't be read: the settings file %1 that holds them is damaged. "
                             "A copy was kept as %2. Nothing was changed.\n")
            : QStringLiteral("error: The list of backup jobs in %1 couldn't be read. A copy was kept as %2. Nothing was "
                             "changed.\n");
        const QStringList verbs[] = {{"--backup-list-jobs"}, {"--backup-create-job", file}, {"--backup-delete-job", kID},
                                     {"--backup-run-now", kID}};
        for (const QStringList& verb : verbs) {
            const Result r = corvane(verb);
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.out, QString());
            const QStringList copies = QDir(folder).entryList({copyPattern}, QDir::Files);
            QCOMPARE(copies.size(), 1); // kept once, however often it is read
            // The copy's name can be filled in only after the command has run, when the folder
            // shows what it was called.
            QCOMPARE(r.err, told.arg(lq(settings), lq(folder + QLatin1Char('/') + copies.first())));
            QCOMPARE(readText(settings), damaged);
        }
        const QStringList copies = QDir(folder).entryList({copyPattern}, QDir::Files);
        // A cut-off file is kept whole, while for a broken list the copy holds just the stored
        // value and not the settings around it.
        if (cutSettingsFile)
            QCOMPARE(readText(folder + QLatin1Char('/') + copies.first()), damaged);
        else
            QCOMPARE(readText(folder + QLatin1Char('/') + copies.first()), QStringLiteral("[{\"id\": not json"));
    }

    void jobFileRefusals_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<QString>("error");
        // The rows are built before the test's home exists, so paths stand as placeholders that
        // jobFileRefusals() replaces.
        const QString src = QStringLiteral(R"("sourcePath": "%SRC%", )");
        const QString badName = QStringLiteral(
            "\u201C%1\u201D is not a connection name rclone accepts: it may hold letters, digits, spaces and "
            "\u201C_ - . + @\u201D, and may not begin with \u201C-\u201D or a space or end with a space. Nothing "
            "was changed.");
        // On an rclone command line a name that begins with dashes would be read as an option
        // instead of a connection.
        QTest::newRow("remote reads as an option")
            << src + R"("remoteName": "--config=/tmp/x", "remoteFolder": "b")" << badName.arg("--config=/tmp/x");
        QTest::newRow("remote with trailing space") << src + R"("remoteName": "dest ", "remoteFolder": "b")"
                                                    << badName.arg("dest ");
        QTest::newRow("remote with a colon") << src + R"("remoteName": "dest:x", "remoteFolder": "b")"
                                             << badName.arg("dest:x");
        // In the raw string the backslash and the n stay two characters. The JSON parser turns
        // them into a line break, which would split the entry into two rules, the second matching
        // everything.
        QTest::newRow("skip rule with a line break")
            << src + R"("remoteName": "dest", "remoteFolder": "b", "excludePatterns": ["*.tmp\n**"])"
            << "A skip rule in the job file holds a line break. Write each rule as its own entry of "
               "\u201CexcludePatterns\u201D. Nothing was changed.";
        // Both entries are blank once trimmed. Such a list is refused and not read as a backup of
        // the whole folder, which is what a job without the key means.
        QTest::newRow("subfolders that are blank")
            << src + R"("remoteName": "dest", "remoteFolder": "b", "includedSubpaths": [" / ", ""])"
            << "No folders are selected, so the backup would send nothing. Choose at least one folder, or back up "
               "the whole thing.";
        // Leaves out the source prefix that the other rows share, so the required key is missing.
        QTest::newRow("source missing") << R"("remoteName": "dest", "remoteFolder": "b")"
                                        << "Couldn't read the job file: the key \u201CsourcePath\u201D is missing.";
        QTest::newRow("retention as text")
            << src + R"("remoteName": "dest", "remoteFolder": "b", "versionRetentionDays": "ten")"
            << "Couldn't read the job file: the value of \u201CversionRetentionDays\u201D is not a whole number.";
        QTest::newRow("not a folder") << R"("sourcePath": "/nonexistent/folder", "remoteName": "dest", "remoteFolder": "b")"
                                      << "/nonexistent/folder does not exist or is not a folder.";
        QTest::newRow("remote not connected") << src + R"("remoteName": "photos", "remoteFolder": "b")"
                                              << "No saved connection named \u201Cphotos\u201D. Connect it in the app first.";
        // This row and the next two set a new job against the saved one, whose folder is %BACKUP%:
        // the same folder but for a slash, one inside it, and the home around it. They carry no
        // id, so they can't be taken for a change to the saved job.
        QTest::newRow("same folder as a saved job")
            << src + R"("remoteName": "dest", "remoteFolder": "%BACKUP%/")"
            << "This job would share its destination folder with \u201CProjects\u201D \u2014 the two would erase each "
               "other's files.";
        QTest::newRow("inside a saved job's folder")
            << src + R"("remoteName": "dest", "remoteFolder": "%BACKUP%/current")"
            << "This job's destination folder would lie inside the one of \u201CProjects\u201D, or hold it \u2014 "
               "the two would erase each other's files.";
        QTest::newRow("around a saved job's folder")
            << src + R"("remoteName": "dest", "remoteFolder": "%HOME%")"
            << "This job's destination folder would lie inside the one of \u201CProjects\u201D, or hold it \u2014 "
               "the two would erase each other's files.";
        // With the saved job's id this is a change to that job and not a new one, so its own
        // folder is no conflict and the encryption rule is what refuses it.
        QTest::newRow("encryption switched on for a saved job")
            << QStringLiteral(R"("id": "%1", )").arg(kID) + src
                   + R"("remoteName": "dest", "remoteFolder": "%BACKUP%", "encryption": {"keyName": "k", "rootFolder": "enc"})"
            << "Encryption can't be switched on or off for an existing job \u2014 its files would land in a "
               "different place. Create a new job instead.";
    }
    void jobFileRefusals()
    {
        QFETCH(QString, members);
        QFETCH(QString, error);
        Fixture f;
        // Saved under another file name, since the job file under test is written with the default
        // one.
        CREATE_OK(f.jobFile(f.standardMembers(), "saved.json"));
        const QString before = corvane({"--backup-list-jobs"}).out;
        members.replace("%SRC%", f.source).replace("%BACKUP%", f.backup).replace("%HOME%", f.home.home());
        error.replace("%SRC%", f.source);
        const Result r = corvane({"--backup-create-job", f.jobFile(members)});
        QCOMPARE(r.err, "error: " + error + "\n");
        QCOMPARE(r.exitCode, 1);
        // Compared as text, so an added job as well as a change to the saved one would show.
        QCOMPARE(corvane({"--backup-list-jobs"}).out, before);
    }

    // While the window holds its lock, every verb that changes the job
    // list refuses before it looks at its arguments; reading verbs work.
    void refusedWhileTheWindowIsOpen()
    {
        Fixture f;
        const QString file = f.jobFile(f.standardMembers());
        // Has to come before the window's lock is taken, or this command would be refused as well.
        CREATE_OK(file);
        const QString before = corvane({"--backup-list-jobs"}).out;
        const QString defaults = readText(os::Paths::defaultsFolder() + "/defaults.json");

        os::SingleInstance window;
        QVERIFY(window.acquire());
        const QString refusal = "error: " + BackupCommandLine::Failure::appOpen().message() + "\n";
        // Two entries lack their argument and would get the usage text if arguments were checked
        // first. Getting the refusal instead proves the order of the two checks.
        for (const QStringList& args : {QStringList{"--backup-create-job", file}, QStringList{"--backup-create-job"},
                                        QStringList{"--backup-delete-job", kID}, QStringList{"--backup-approve-disk", kID},
                                        QStringList{"--backup-delete-job"}}) {
            const Result r = corvane(args);
            QCOMPARE(r.err, refusal);
            QCOMPARE(r.exitCode, 1);
        }
        QCOMPARE(corvane({"--backup-list-jobs"}).out, before);
        // The raw file is compared besides the list, so a write that leaves the jobs alone but
        // touches other settings is noticed too.
        QCOMPARE(readText(os::Paths::defaultsFolder() + "/defaults.json"), defaults);
        QCOMPARE(corvane({"--backup-print-runner", file}).exitCode, 0);
    }

    // A changing verb waits for another one that holds the job list; the
    // window waits for it the same way before it reads the list.
    void jobListLockIsWaitedFor()
    {
        Fixture f;
        BackupJobListLock held;
        // A wait of 0 either gets the lock at once or fails. It must be held before the child
        // starts, or the child could finish first.
        QVERIFY(held.lock(0));
        QProcess create;
        startCorvane(create, {"--backup-create-job", f.jobFile(f.standardMembers())});
        QVERIFY(create.waitForStarted());
        // False means that the command is still running after a second and a half, so it neither
        // gave up nor went ahead without the lock.
        QVERIFY(!create.waitForFinished(1500));
        // The window's way of waiting sees the lock as taken, even though the holder is this same
        // process.
        QVERIFY(!BackupJobListLock::waitUntilFree(0));
        held.unlock();
        // The waiting command goes on by itself once the lock is free; it is not started again.
        const Result r = finish(create);
        QCOMPARE(r.exitCode, 0);
        // The command has let go of the lock it waited for, so nothing is left to block the next
        // one.
        QVERIFY(BackupJobListLock::waitUntilFree(0));
        QVERIFY(corvane({"--backup-list-jobs"}).out.contains(kID));
    }

    // An encrypted job's password is made once, after rclone showed its
    // folder is new; afterwards its name finds it.
    void ensureKeyForAnEncryptedJob()
    {
        Fixture f;
        // A random name, so a password kept from an earlier run can't answer to it and turn
        // "created" into "already present".
        const QString key = "Test key " + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The key name carries a space and a tab and the root folder slashes at both ends. The
        // output below names the bare key, so the blanks are trimmed before the password is
        // stored.
        const QString file = f.jobFile(QStringLiteral(R"("sourcePath": "%1", "remoteName": "dest", "remoteFolder": "b",
            "encryption": {"keyName": " %2\t", "rootFolder": "/%3/"})")
                                            .arg(f.source, key, f.home.file("encrypted")));
        const QString where = ": keyring service " + BackupCryptKeychain::service() + ", account " + lq(key) + "\n";
        Result r = corvane({"--backup-ensure-key", file});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, "created (confirm it is saved in your password manager)" + where);
        QCOMPARE(r.exitCode, 0);
        // The same file again must find the password and not replace it, since a new one could not
        // open what the old one encrypted.
        r = corvane({"--backup-ensure-key", file});
        QCOMPARE(r.out, "already present \u2014 left untouched" + where);
        // A bare name works now that the password exists. For an unknown name the same verb
        // refuses, as argumentRules() checks.
        r = corvane({"--backup-ensure-key", key});
        QCOMPARE(r.out, "already present \u2014 left untouched" + where);
        QCOMPARE(r.exitCode, 0);

        // Gets its own file name and no encryption member, so there is no password to make.
        const QString plain = f.jobFile(QStringLiteral(R"("sourcePath": "%1", "remoteName": "dest", "remoteFolder": "b")")
                                            .arg(f.source), "plain.json");
        r = corvane({"--backup-ensure-key", plain});
        QCOMPARE(r.err, "error: That job is not encrypted, so it has no encryption password.\n");
        QCOMPARE(r.exitCode, 1);
    }

    // A source on the system disk has no drive to approve.
    void approveDiskOnTheSystemDisk()
    {
        // The source lies in the temporary home, so this test needs that home to be on the system
        // disk.
        Fixture f;
        CREATE_OK(f.jobFile(f.standardMembers()));
        const QString before = corvane({"--backup-list-jobs"}).out;
        const Result r = corvane({"--backup-approve-disk", kID});
        QCOMPARE(r.err, "error: " + f.source
                            + " is not on a separate drive, so there is no disk to approve. Nothing was changed.\n");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(corvane({"--backup-list-jobs"}).out, before);
    }
};

// Sets up a QCoreApplication without any graphics, so the tests run where there is no display.
// Child processes and the polling macros work with that alone.
QTEST_GUILESS_MAIN(BackupCommandLineTests)
#include "BackupCommandLineTests.moc"
