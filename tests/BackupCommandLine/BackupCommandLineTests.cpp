#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupJobListLock.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupSkipList.h"
#include "OS/Paths.h"
#include "OS/SingleInstance.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

namespace {

struct Result {
    int exitCode = -1;
    QString out, err;
};

const QString kID = QStringLiteral("8E2C4A10-5B7D-4F3A-9C61-0D2E3F4A5B6C");
const QString kLowerID = kID.toLower();

QString lq(const QString& s) { return QStringLiteral("\u201C") + s + QStringLiteral("\u201D"); }

// The command line as a user starts it: no display, the test's HOME, and
// the root as working folder so local remote folders are absolute.
QProcessEnvironment commandEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

void startCorvane(QProcess& p, const QStringList& args)
{
    p.setProcessEnvironment(commandEnvironment());
    p.setWorkingDirectory(QStringLiteral("/"));
    p.start(qEnvironmentVariable("CORVANE_BINARY"), args);
}

Result finish(QProcess& p)
{
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Result corvane(const QStringList& args)
{
    QProcess p;
    startCorvane(p, args);
    return finish(p);
}

QString write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString escapedSlashes(QString s) { return s.replace(QLatin1Char('/'), QLatin1String("\\/")); }

// A home with a source folder and rclone's configuration holding one local
// remote, "dest".
struct Fixture {
    TempHome home;
    QString source = home.file(QStringLiteral("Documents/Projects"));
    QString backup = home.file(QStringLiteral("backup"));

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
        return write(home.file(name), (QStringLiteral("{") + members + QStringLiteral("}")).toUtf8());
    }
    QString standardMembers() const
    {
        return QStringLiteral(R"("id": "%1", "name": "Projects", "sourcePath": "%2", "remoteName": "dest",
            "remoteFolder": "/%3/", "providerID": "sftp", "includedSubpaths": ["docs ", "/docs/sub"],
            "excludePatterns": ["*.tmp"], "unknownKey": true)")
            .arg(kID, source, backup);
    }
    QString trimmedBackup() const { return backup.mid(1); }
};

} // namespace

class BackupCommandLineTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Wrong arguments and unknown jobs: the whole usage text or the exact
    // sentence after "error: ", status 1, nothing on standard output.
    void argumentRules_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        const QString usage = BackupCommandLine::usageText();
        const QString other = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        QTest::newRow("bare prefix") << QStringList{"--backup-"} << usage;
        QTest::newRow("unknown verb") << QStringList{"--backup-restore"} << usage;
        QTest::newRow("delete without id") << QStringList{"--backup-delete-job"} << usage;
        QTest::newRow("delete with two ids") << QStringList{"--backup-delete-job", kID, kID} << usage;
        QTest::newRow("delete with a name") << QStringList{"--backup-delete-job", "Projects"} << usage;
        QTest::newRow("run-now with --verify") << QStringList{"--backup-run-now", kID, "--verify"} << usage;
        QTest::newRow("run-now without id") << QStringList{"--backup-run-now"} << usage;
        QTest::newRow("ensure-key with two") << QStringList{"--backup-ensure-key", "a", "b"} << usage;
        QTest::newRow("create without file") << QStringList{"--backup-create-job"} << usage;
        QTest::newRow("run-scheduled braces") << QStringList{"--backup-run-scheduled", "{" + kID + "}"} << usage;
        QTest::newRow("run-now unknown, as typed")
            << QStringList{"--backup-run-now", other, "--no-watchdog"} << "No saved job with id " + other + ".";
        QTest::newRow("delete unknown, lower case")
            << QStringList{"--backup-delete-job", kID} << "No saved job with id " + kLowerID + ".";
        QTest::newRow("approve unknown, lower case")
            << QStringList{"--backup-approve-disk", kID} << "No saved job with id " + kLowerID + ".";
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
        TempHome home;
        const Result r = corvane(args);
        QCOMPARE(r.err, "error: " + error + "\n");
        QCOMPARE(r.out, QString());
        QCOMPARE(r.exitCode, 1);
    }

    // An empty store lists as an empty array; extra arguments are ignored.
    void emptyList()
    {
        TempHome home;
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

        const Result created = corvane({"--backup-create-job", file, "ignored"});
        QCOMPARE(created.err, QString());
        const QString runner = BackupScheduler::runnerScriptPath(id);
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
        QVERIFY(QFileInfo::exists(BackupFilterBuilder::filterFilePath(id)));

        // Hand-written subfolders are trimmed and the inner one dropped.
        const QString listed = corvane({"--backup-list-jobs"}).out;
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
        const Result printed = corvane({"--backup-print-runner", file});
        QCOMPARE(printed.exitCode, 0);
        QVERIFY(printed.out.startsWith(QLatin1String("#!/bin/bash\n")));
        QVERIFY(!QFileInfo::exists(runner));
        QCOMPARE(corvane({"--backup-create-job", file}).exitCode, 0);
        QCOMPARE(printed.out, readText(runner) + "\n");

        // A lock left by a runner that died is stale: deletion takes it away.
        QProcess dead;
        dead.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(dead.waitForStarted());
        const qint64 deadPID = dead.processId();
        dead.kill();
        dead.waitForFinished();
        const QString lock = BackupScheduler::runLockPath(id);
        write(lock + "/pid", QByteArray::number(deadPID) + "\n1700000000\nrunner\n");

        const Result deleted = corvane({"--backup-delete-job", kLowerID});
        QCOMPARE(deleted.err, QString());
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

    // A job whose run lock has a live holder, or was claimed a moment ago,
    // is never deleted.
    void deletionRefusedWhileRunning()
    {
        Fixture f;
        QCOMPARE(corvane({"--backup-create-job", f.jobFile(f.standardMembers())}).exitCode, 0);
        const QString lock = BackupScheduler::runLockPath(QUuid(kID));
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
        write(lock + "/pid", QByteArray::number(runner.processId()) + "\n1700000000\nrunner\n");
        r = corvane({"--backup-delete-job", kID});
        QCOMPARE(r.err, QStringLiteral("error: \u201CProjects\u201D is backing up right now (PID %1). Stop it first; "
                                       "nothing was deleted.\n")
                            .arg(runner.processId()));
        runner.kill();
        runner.waitForFinished();
        QVERIFY(corvane({"--backup-list-jobs"}).out.contains(kID));
    }

    // Job files come from outside: each bad one is refused with its
    // sentence and leaves the job list as it was.
    void jobFileRefusals_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<QString>("error");
        const QString src = QStringLiteral(R"("sourcePath": "%SRC%", )");
        const QString badName = QStringLiteral(
            "\u201C%1\u201D is not a connection name rclone accepts: it may hold letters, digits, spaces and "
            "\u201C_ - . + @\u201D, and may not begin with \u201C-\u201D or a space or end with a space. Nothing "
            "was changed.");
        QTest::newRow("remote reads as an option")
            << src + R"("remoteName": "--config=/tmp/x", "remoteFolder": "b")" << badName.arg("--config=/tmp/x");
        QTest::newRow("remote with trailing space") << src + R"("remoteName": "dest ", "remoteFolder": "b")"
                                                    << badName.arg("dest ");
        QTest::newRow("remote with a colon") << src + R"("remoteName": "dest:x", "remoteFolder": "b")"
                                             << badName.arg("dest:x");
        QTest::newRow("skip rule with a line break")
            << src + R"("remoteName": "dest", "remoteFolder": "b", "excludePatterns": ["*.tmp\n**"])"
            << "A skip rule in the job file holds a line break. Write each rule as its own entry of "
               "\u201CexcludePatterns\u201D. Nothing was changed.";
        QTest::newRow("subfolders that are blank")
            << src + R"("remoteName": "dest", "remoteFolder": "b", "includedSubpaths": [" / ", ""])"
            << "No folders are selected, so the backup would send nothing. Choose at least one folder, or back up "
               "the whole thing.";
        QTest::newRow("source missing") << R"("remoteName": "dest", "remoteFolder": "b")"
                                        << "Couldn't read the job file: the key \u201CsourcePath\u201D is missing.";
        QTest::newRow("retention as text")
            << src + R"("remoteName": "dest", "remoteFolder": "b", "versionRetentionDays": "ten")"
            << "Couldn't read the job file: the value of \u201CversionRetentionDays\u201D is not a whole number.";
        QTest::newRow("not a folder") << R"("sourcePath": "/nonexistent/folder", "remoteName": "dest", "remoteFolder": "b")"
                                      << "/nonexistent/folder does not exist or is not a folder.";
        QTest::newRow("remote not connected") << src + R"("remoteName": "photos", "remoteFolder": "b")"
                                              << "No saved connection named \u201Cphotos\u201D. Connect it in the app first.";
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
        QCOMPARE(corvane({"--backup-create-job", f.jobFile(f.standardMembers(), "saved.json")}).exitCode, 0);
        const QString before = corvane({"--backup-list-jobs"}).out;
        members.replace("%SRC%", f.source).replace("%BACKUP%", f.backup).replace("%HOME%", f.home.home());
        error.replace("%SRC%", f.source);
        const Result r = corvane({"--backup-create-job", f.jobFile(members)});
        QCOMPARE(r.err, "error: " + error + "\n");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(corvane({"--backup-list-jobs"}).out, before);
    }

    // While the window holds its lock, every verb that changes the job
    // list refuses before it looks at its arguments; reading verbs work.
    void refusedWhileTheWindowIsOpen()
    {
        Fixture f;
        const QString file = f.jobFile(f.standardMembers());
        QCOMPARE(corvane({"--backup-create-job", file}).exitCode, 0);
        const QString before = corvane({"--backup-list-jobs"}).out;
        const QString defaults = readText(os::Paths::defaultsFolder() + "/defaults.json");

        os::SingleInstance window;
        QVERIFY(window.acquire());
        const QString refusal = "error: " + BackupCommandLine::Failure::appOpen().message() + "\n";
        for (const QStringList& args : {QStringList{"--backup-create-job", file}, QStringList{"--backup-create-job"},
                                        QStringList{"--backup-delete-job", kID}, QStringList{"--backup-approve-disk", kID},
                                        QStringList{"--backup-delete-job"}}) {
            const Result r = corvane(args);
            QCOMPARE(r.err, refusal);
            QCOMPARE(r.exitCode, 1);
        }
        QCOMPARE(corvane({"--backup-list-jobs"}).out, before);
        QCOMPARE(readText(os::Paths::defaultsFolder() + "/defaults.json"), defaults);
        QCOMPARE(corvane({"--backup-print-runner", file}).exitCode, 0);
    }

    // A changing verb waits for another one that holds the job list; the
    // window waits for it the same way before it reads the list.
    void jobListLockIsWaitedFor()
    {
        Fixture f;
        BackupJobListLock held;
        QVERIFY(held.lock(0));
        QProcess create;
        startCorvane(create, {"--backup-create-job", f.jobFile(f.standardMembers())});
        QVERIFY(create.waitForStarted());
        QVERIFY(!create.waitForFinished(1500));
        QVERIFY(!BackupJobListLock::waitUntilFree(0));
        held.unlock();
        const Result r = finish(create);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(BackupJobListLock::waitUntilFree(0));
        QVERIFY(corvane({"--backup-list-jobs"}).out.contains(kID));
    }

    // An encrypted job's password is made once, after rclone showed its
    // folder is new; afterwards its name finds it.
    void ensureKeyForAnEncryptedJob()
    {
        Fixture f;
        const QString key = "Test key " + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString file = f.jobFile(QStringLiteral(R"("sourcePath": "%1", "remoteName": "dest", "remoteFolder": "b",
            "encryption": {"keyName": " %2\t", "rootFolder": "/%3/"})")
                                            .arg(f.source, key, f.home.file("encrypted")));
        const QString where = ": keyring service " + BackupCryptKeychain::service() + ", account " + lq(key) + "\n";
        Result r = corvane({"--backup-ensure-key", file});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, "created (confirm it is saved in your password manager)" + where);
        QCOMPARE(r.exitCode, 0);
        r = corvane({"--backup-ensure-key", file});
        QCOMPARE(r.out, "already present \u2014 left untouched" + where);
        r = corvane({"--backup-ensure-key", key});
        QCOMPARE(r.out, "already present \u2014 left untouched" + where);
        QCOMPARE(r.exitCode, 0);

        const QString plain = f.jobFile(QStringLiteral(R"("sourcePath": "%1", "remoteName": "dest", "remoteFolder": "b")")
                                            .arg(f.source), "plain.json");
        r = corvane({"--backup-ensure-key", plain});
        QCOMPARE(r.err, "error: That job is not encrypted, so it has no encryption password.\n");
        QCOMPARE(r.exitCode, 1);
    }

    // A source on the system disk has no drive to approve.
    void approveDiskOnTheSystemDisk()
    {
        Fixture f;
        QCOMPARE(corvane({"--backup-create-job", f.jobFile(f.standardMembers())}).exitCode, 0);
        const QString before = corvane({"--backup-list-jobs"}).out;
        const Result r = corvane({"--backup-approve-disk", kID});
        QCOMPARE(r.err, "error: " + f.source
                            + " is not on a separate drive, so there is no disk to approve. Nothing was changed.\n");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(corvane({"--backup-list-jobs"}).out, before);
    }
};

QTEST_GUILESS_MAIN(BackupCommandLineTests)
#include "BackupCommandLineTests.moc"
