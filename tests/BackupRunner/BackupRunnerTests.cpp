// Every check writes a job's runner script and runs it with bash, against
// real rclone and a local folder as the remote, in a temporary HOME.
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/Runs/VersionStamp.h"
#include "OS/ChildProcess.h"
#include "OS/Keychain.h"
#include "OS/ShellQuote.h"
#include "TempHome.h"
#include "TestDrives.h"
#include "Backup/Runs/BackupProgress.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTest>

#include <QLocalServer>
#include <QLocalSocket>

#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString rclone() { return QStandardPaths::findExecutable(QStringLiteral("rclone")); }

// One job with its files, its keyring item and its runner on disk.
struct Fixture {
    TempHome home;
    BackupJob job;
    TransferTuning tuning = TransferTuning::ownServer();
    BackupScheduler::RunnerInputs inputs;
    QString keyringService;
    bool keyring = false;

    Fixture()
    {
        job.id = QUuid::createUuid();
        job.name = QStringLiteral("Test");
        job.sourcePath = home.file(QStringLiteral("source"));
        job.remoteName = QStringLiteral("dest");
        // Relative to "/", where every run starts: the local remote's folder.
        job.remoteFolder = home.file(QStringLiteral("backup"));
        job.providerID = QStringLiteral("sftp");
        writeFile(home.file(QStringLiteral("rclone.conf")), "[dest]\ntype = local\n");
        writeFile(home.file(QStringLiteral("skip.txt")), "skip.me\n");
        // A service of its own: tests run side by side on one keyring.
        keyringService = QStringLiteral("org.corvane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                         + QStringLiteral(".rclone");
        inputs.rclonePath = rclone();
        inputs.skipListPath = home.file(QStringLiteral("skip.txt"));
        inputs.configPath = home.file(QStringLiteral("rclone.conf"));
        inputs.keyringService = keyringService;
        inputs.keyringAccount = QStringLiteral("config-passphrase");
        inputs.volumesDirectories = QStringList{home.file(QStringLiteral("media"))};
        keyring = addPassphrase();
    }
    ~Fixture() { (void)os::Keychain::remove(keyringService, inputs.keyringAccount); }

    bool addPassphrase()
    {
        return bool(os::Keychain::add(keyringService, inputs.keyringAccount, QStringLiteral("runner test"),
                                      "not-a-real-passphrase"));
    }

    QString script() const { return BackupScheduler::runnerScriptPath(job.id); }
    QString outcome() const { return BackupScheduler::outcomePath(job.id); }
    QString lock() const { return BackupScheduler::runLockPath(job.id); }
    QString backup(const QString& relative) const { return home.file(QStringLiteral("backup/") + relative); }

    void install()
    {
        const auto written = BackupScheduler::writeFile(BackupScheduler::runnerScript(job, tuning, inputs), script(), true);
        QVERIFY2(written, qPrintable(written ? QString() : written.error()));
    }

    os::ChildSpec spec(const QStringList& options, const QStringList& wrapper = {}) const
    {
        os::ChildSpec spec;
        const QStringList command = wrapper + QStringList{QStringLiteral("/bin/bash"), script()} + options;
        spec.program = command.first();
        spec.arguments = command.mid(1);
        spec.workingFolder = QStringLiteral("/");
        os::ProcessEnvironment env = os::systemEnvironment();
        env.insert(QStringLiteral("QOR_BACKUP_RETRY_WAIT"), QStringLiteral("0"));
        env.insert(QStringLiteral("QOR_BACKUP_ATTEMPT_WAIT"), QStringLiteral("0"));
        env.insert(QStringLiteral("QOR_BACKUP_PROBE_TIMEOUT"), QStringLiteral("20"));
        spec.environment = env;
        spec.timeLimitMs = 120000;
        return spec;
    }

    os::ChildResult run(const QStringList& options = {}, const QStringList& wrapper = {}) const
    {
        return os::ChildProcess::run(spec(options, wrapper));
    }

    std::optional<ScheduledRunOutcome> readOutcome() const { return ScheduledRunOutcome::fromBytes(readFile(outcome())); }
};

#define REQUIRE_KEYRING(f)                                                                                            \
    if (!(f).keyring)                                                                                                  \
    QSKIP("No keyring answers here (the test command starts one).")

QString describe(const os::ChildResult& r)
{
    return QStringLiteral("status %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(r.status())
        .arg(QString::fromUtf8(r.standardOutput.right(4000)), QString::fromUtf8(r.standardError.right(4000)));
}

// Runs a command to its end; its status.
int runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.workingFolder = QStringLiteral("/");
    spec.timeLimitMs = 120000;
    spec.mergeChannels = true;
    const auto r = os::ChildProcess::run(spec);
    if (output)
        *output = r.standardOutput;
    return r.status();
}

// Names below a folder, relative, with their exact bytes.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(root.size());
    out.sort();
    return out;
}

// Whether any process's command line names this destination.
bool rcloneRunning(const QByteArray& destination)
{
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() > 0 && readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).contains(destination))
            return true;
    }
    return false;
}

// The direct children of a process, by the first word of their command line.
QHash<QString, pid_t> childrenOf(pid_t parent)
{
    QHash<QString, pid_t> out;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const pid_t pid = pid_t(name.toInt());
        if (pid <= 0)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(1).toInt() != parent)
            continue;
        const QByteArray command = readFile(QStringLiteral("/proc/") + name + QStringLiteral("/cmdline"));
        out.insert(QFileInfo(QString::fromUtf8(command.left(command.indexOf('\0')))).fileName(), pid);
    }
    return out;
}

// Capabilities that let root read every file: without them a root test
// sees permissions as a user does.
QStringList asPlainUser()
{
    if (::geteuid() != 0)
        return {};
    return {QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--")};
}

// Starts a command as process 1 of a PID namespace of its own, where every
// process it starts takes the next id.
QStringList inFreshPidNamespace()
{
    if (::geteuid() == 0)
        return {QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                QStringLiteral("--kill-child"), QStringLiteral("--")};
    return {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
            QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"), QStringLiteral("--")};
}

} // namespace

class BackupRunnerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!rclone().isEmpty(), "rclone must be installed");
    }

    // The runs that end before rclone: what they log, what they record and
    // how they exit. A previous outcome stays when a run skips.
    void endsBeforeSync_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("reason"); // "-": the earlier outcome stays

        QTest::newRow("unknown option") << "plain" << QStringList{QStringLiteral("--bogus")} << 2
                                        << "unknown option: --bogus (use --no-watchdog or --cryptcheck)\n"
                                        << "-";
        QTest::newRow("ejected drive") << "missing" << QStringList{} << 0 << "is not mounted — skipping this run." << "-";
        QTest::newRow("leftover mount point")
            << "leftover" << QStringList{} << 0 << "/media/Drive is not a mounted volume — skipping this run." << "-";
        QTest::newRow("folder left where a recorded drive was mounted")
            << "recorded drive gone" << QStringList{} << 0 << "/Stick is not a mounted volume — skipping this run." << "-";
        QTest::newRow("only bookkeeping entries")
            << "bookkeeping" << QStringList{} << 1 << "is empty — refusing to run."
            << "The backup source folder is empty, so the backup did not run.";
        QTest::newRow("skip list missing")
            << "no skip list" << QStringList{} << 1 << "/gone/skip.txt — refusing to run."
            << "The backup did not run: its skip list is missing. Open Corvane and open the backup once to rewrite it.";
        QTest::newRow("selection selects nothing")
            << "empty selection" << QStringList{} << 1 << "selects nothing — refusing to run."
            << "The backup did not run: its folder selection is empty. Open Corvane and choose the folders again.";
        QTest::newRow("no passphrase")
            << "no passphrase" << QStringList{} << 1
            << "no saved connection — open the app and connect first — refusing to run."
            << "The backup did not run: its cloud connection is missing. Open Corvane and connect again.";
        QTest::newRow("two passphrases")
            << "two passphrases" << QStringList{} << 1
            << "more than one keyring item holds the connection passphrase — refusing to run."
            << "The backup did not run: the keyring holds more than one passphrase for its cloud connection. Keep the "
               "right one in Passwords and Keys and remove the others.";
        QTest::newRow("two encryption passwords")
            << "two keys" << QStringList{} << 1
            << "more than one encryption password with this name in the keyring — refusing to run."
            << "The backup did not run: the keyring holds more than one encryption password for it. Keep the right "
               "one in Passwords and Keys and remove the others.";
        QTest::newRow("young lock without an owner")
            << "young lock" << QStringList{} << 75
            << "a backup is already running — skipping this run (status 75)." << "null";
        QTest::newRow("old lock without an owner is taken over")
            << "old lock" << QStringList{} << 1 << "stale lock with no PID ("
            << "The backup did not run: its skip list is missing. Open Corvane and open the backup once to rewrite it.";
        QTest::newRow("lock folder that can't be made")
            << "no lock folder" << QStringList{} << 1 << "couldn't make the lock " << ScheduledRunOutcome::lockNotMadeReason();
        QTest::newRow("verify mode refuses without an outcome")
            << "no passphrase" << QStringList{QStringLiteral("--verify")} << 1 << "no saved connection" << "-";
        QTest::newRow("no answer from the source in time")
            << "no answer" << QStringList{} << 77
            << "after 0s — the system is waiting for permission — not starting rclone (status 77)."
            << "The system is waiting for permission to read <source> — open Corvane";
    }
    void endsBeforeSync()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, logged);
        QFETCH(QString, reason);
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        if (setup == QLatin1String("missing")) {
            f.job.sourcePath = f.home.file(QStringLiteral("Unplugged/Photos"));
        } else if (setup == QLatin1String("leftover")) {
            f.job.sourcePath = f.home.file(QStringLiteral("media/Drive/Photos"));
            writeFile(f.job.sourcePath + QStringLiteral("/left.txt"), "left behind");
        } else if (setup == QLatin1String("recorded drive gone")) {
            // Wherever the drive was mounted: the backup was made from it,
            // and the folder is on the home folder's drive now.
            f.job.sourcePath = f.home.file(QStringLiteral("Stick"));
            f.job.sourceVolumeID = QStringLiteral("1234-ABCD");
            writeFile(f.job.sourcePath + QStringLiteral("/written-into-the-mount-point.txt"), "one file");
        } else if (setup == QLatin1String("bookkeeping")) {
            f.job.sourcePath = f.home.file(QStringLiteral("blank"));
            writeFile(f.job.sourcePath + QStringLiteral("/.DS_Store"), "x");
            writeFile(f.job.sourcePath + QStringLiteral("/.Trash-1000/info"), "x");
            QVERIFY(QDir().mkpath(f.job.sourcePath + QStringLiteral("/lost+found")));
        } else if (setup == QLatin1String("no skip list")) {
            f.inputs.skipListPath = QStringLiteral("/gone/skip.txt");
        } else if (setup == QLatin1String("empty selection")) {
            f.job.includedSubpaths = {QStringLiteral("a.txt")};
            f.inputs.filterPath = f.home.file(QStringLiteral("filter.txt"));
            writeFile(*f.inputs.filterPath, "- *\n");
        } else if (setup == QLatin1String("no passphrase")) {
            QVERIFY(os::Keychain::remove(f.keyringService, f.inputs.keyringAccount));
        } else if (setup == QLatin1String("young lock") || setup == QLatin1String("old lock")) {
            QVERIFY(QDir().mkpath(f.lock()));
            if (setup == QLatin1String("old lock")) {
                f.inputs.staleAfterSeconds = 0;
                f.inputs.skipListPath = QStringLiteral("/gone/skip.txt");
            }
        } else if (setup == QLatin1String("two passphrases")) {
            QVERIFY(f.addPassphrase());
        } else if (setup == QLatin1String("no lock folder")) {
            // Where the lock's folder should be, a file: no folder can be made.
            writeFile(f.home.file(QStringLiteral("not-a-folder")), "x");
            f.inputs.lockFolder = f.home.file(QStringLiteral("not-a-folder/locks"));
        }
        const QString keyName = QStringLiteral("Runner key ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        struct RemoveKeys {
            QString name;
            ~RemoveKeys() { (void)os::Keychain::remove(BackupCryptKeychain::service(), name); }
        } removeKeys{keyName};
        if (setup == QLatin1String("two keys")) {
            f.job.encryption = BackupEncryption{keyName, QStringLiteral("Enc")};
            for (int i = 0; i < 2; ++i)
                QVERIFY(os::Keychain::add(BackupCryptKeychain::service(), keyName, QStringLiteral("key"), "secret"));
        }
        f.install();
        const QByteArray earlier = "{\"earlier\":true}\n";
        writeFile(f.outcome(), earlier);

        os::ChildSpec spec = f.spec(options);
        if (setup == QLatin1String("no answer"))
            spec.environment->insert(QStringLiteral("QOR_BACKUP_PROBE_TIMEOUT"), QStringLiteral("0"));
        const auto r = os::ChildProcess::run(spec);
        QVERIFY2(r.status() == status, qPrintable(describe(r)));
        const QString out = QString::fromUtf8(r.standardOutput);
        QVERIFY2(out.contains(logged), qPrintable(describe(r)));
        reason.replace(QStringLiteral("<source>"), f.job.sourcePath);
        if (status == 2)
            QCOMPARE(out, logged); // before anything else, and without a date
        else
            QVERIFY2(QRegularExpression(QStringLiteral("^\\w{3} \\w{3} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\S+ \\d{4}: "))
                         .match(out).hasMatch(), qPrintable(out));
        if (reason == QLatin1String("-")) {
            QCOMPARE(readFile(f.outcome()), earlier);
        } else {
            const auto o = f.readOutcome();
            QVERIFY2(o, readFile(f.outcome()).constData());
            QCOMPARE(o->exitStatus, status);
            QCOMPARE(o->reason, reason == QLatin1String("null") ? std::nullopt : std::optional<QString>(reason));
            QCOMPARE(o->jobID, f.job.id.toString(QUuid::WithoutBraces).toLower());
            QVERIFY(!o->filesTransferred);
        }
        // Another run's lock is never touched; every other way out leaves none.
        QCOMPARE(QFileInfo::exists(f.lock()), status == 75);
    }

    // A real sync twice: counts recorded, replaced files kept in the second
    // run's version folder, expired stamps purged and nothing else; a stale
    // lock of an unrelated process is taken over and released.
    void realSyncVersionsAndRetention()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        f.job.versionRetentionDays = 30;
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "first a");
        writeFile(f.home.file(QStringLiteral("source/sub/b.txt")), "first b!");
        writeFile(f.home.file(QStringLiteral("source/skip.me")), "never sent");
        const QString expired = QStringLiteral("20200101-000000");
        const QString recent = VersionStamp::format(QDateTime::currentDateTime().addDays(-29));
        const QStringList kept = {recent, QStringLiteral("20201301-000000"), QStringLiteral("20200101-000000x"),
                                  QStringLiteral("old")};
        for (const QString& name : kept + QStringList{expired})
            writeFile(f.backup(QStringLiteral("versions/") + name + QStringLiteral("/v.txt")), "v");
        // Our own test process holds no runner: its lock is stale.
        QVERIFY(QDir().mkpath(f.lock()));
        writeFile(f.lock() + QStringLiteral("/pid"), QByteArray::number(qint64(::getpid())) + "\n1700000000\nrunner\n");
        f.install();

        auto r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QString out = QString::fromUtf8(r.standardOutput);
        for (const QString& line :
             {QStringLiteral("stale lock from PID %1 (started ").arg(::getpid()), QStringLiteral(") taken over."),
              QStringLiteral("disk access checked — readable."), QStringLiteral("starting backup"),
              QStringLiteral(": finished\n"),
              QStringLiteral("retention: removing versions/20200101-000000 (older than 30 days)"),
              QStringLiteral("retention: checked (keeping 30 days).")})
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\n") + describe(r)));
        QVERIFY2(r.standardError.contains("\"stats\""), r.standardError.right(2000).constData());
        auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->exitStatus, 0);
        QCOMPARE(o->watchdogKilled, false);
        QCOMPARE(o->filesTransferred, std::optional<qint64>(2));
        QCOMPARE(o->bytesTransferred, std::optional<qint64>(15));
        QVERIFY(o->finishedAt >= o->startedAt);
        QCOMPARE(readFile(f.backup(QStringLiteral("current/sub/b.txt"))), QByteArray("first b!"));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("current/skip.me"))));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("versions/") + expired)));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(f.backup(QStringLiteral("versions/") + name + QStringLiteral("/v.txt"))), qPrintable(name));
        QVERIFY(!QFileInfo::exists(f.lock()));

        // The second run moves what it replaces and deletes into versions/<its stamp>.
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "second a, longer");
        QVERIFY(QFile::remove(f.home.file(QStringLiteral("source/sub/b.txt"))));
        r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QStringList stamps = QDir(f.backup(QStringLiteral("versions"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& name : kept)
            stamps.removeAll(name);
        QCOMPARE(stamps.size(), 1);
        QVERIFY(VersionStamp::versionFolderDate(stamps.first()));
        const QString version = f.backup(QStringLiteral("versions/") + stamps.first());
        QCOMPARE(readFile(version + QStringLiteral("/a.txt")), QByteArray("first a"));
        QCOMPARE(readFile(version + QStringLiteral("/sub/b.txt")), QByteArray("first b!"));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/a.txt"))), QByteArray("second a, longer"));
        o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->filesTransferred, std::optional<qint64>(1));
        // The bytes of the file sent; rclone's own count takes in the moves
        // into the version folder.
        QCOMPARE(o->bytesTransferred, std::optional<qint64>(16));

        // Verify mode compares and records nothing.
        const QByteArray before = readFile(f.outcome());
        r = f.run({QStringLiteral("--cryptcheck")});
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QVERIFY(r.standardOutput.contains("verify finished with status 0."));
        QCOMPARE(readFile(f.outcome()), before);
    }

    // A stand-in rclone: 7 is retried once, 1 is final, and one that never
    // ends is stopped by the ceiling.
    void retryAndCeiling_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("watchdog");
        QTest::addColumn<QString>("logged");
        QTest::newRow("7 retried once") << "exit 7" << 2 << 7 << false << "retrying once after 7 — waiting 0s.";
        QTest::newRow("1 not retried") << "exit 1" << 1 << 1 << false << "FAILED with status 1.";
        QTest::newRow("7 then success") << "[ \"$(wc -l <\"$COUNT\")\" -ge 2 ] || exit 7" << 2 << 0 << false
                                        << ": finished";
        QTest::newRow("ceiling") << "exec sleep 60" << 1 << 1 << true
                                 << "run passed the 4-hour ceiling — killing it.";
    }
    void retryAndCeiling()
    {
        QFETCH(QString, body);
        QFETCH(int, calls);
        QFETCH(int, status);
        QFETCH(bool, watchdog);
        QFETCH(QString, logged);
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        const QString count = f.home.file(QStringLiteral("calls"));
        const QString standIn = f.home.file(QStringLiteral("bin/rclone"));
        writeFile(standIn, QStringLiteral("#!/bin/bash\n[ \"$1\" != listremotes ] || exit 0\nCOUNT=%1\necho \"$*\" >>\"$COUNT\"\n%2\n")
                               .arg(os::shellQuoted(count), body).toUtf8());
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        f.inputs.rclonePath = standIn;
        f.inputs.ceilingSeconds = 2;
        f.install();

        const auto r = f.run();
        QVERIFY2(r.status() == status, qPrintable(describe(r)));
        QVERIFY2(r.standardOutput.contains(logged.toUtf8()), qPrintable(describe(r)));
        const QList<QByteArray> lines = readFile(count).split('\n');
        QCOMPARE(lines.size() - 1, calls);
        QVERIFY(lines.first().startsWith("sync "));
        const auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->exitStatus, status);
        QCOMPARE(o->watchdogKilled, watchdog);
        QVERIFY(!o->filesTransferred); // no statistics line
        // Started by hand, a failure is not called a scheduled run.
        if (status != 0 && !watchdog)
            QCOMPARE(o->reason, std::optional<QString>(QStringLiteral("The backup stopped early (status %1). Check "
                                                                      "the log, then run it again.").arg(status)));
        if (watchdog)
            QVERIFY(r.standardOutput.contains("FAILED — killed by the watchdog after 4 hours."));
        QVERIFY(!QFileInfo::exists(f.lock()));
    }

    // The passphrase reaches rclone exactly as the keyring holds it (final
    // line feeds aside), whatever lines it holds; it is in no argument.
    void passphraseReachesRcloneExactly_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("given");
        QTest::newRow("plain") << QByteArray("not-a-real-passphrase") << QByteArray("not-a-real-passphrase");
        QTest::newRow("spaces and quotes") << QByteArray(" a 'b' \"c\" \\d $e ") << QByteArray(" a 'b' \"c\" \\d $e ");
        QTest::newRow("lines like the listing's")
            << QByteArray("one\nsecret = two\ncreated = three\n\n") << QByteArray("one\nsecret = two\ncreated = three");
    }
    void passphraseReachesRcloneExactly()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, given);
        Fixture f;
        REQUIRE_KEYRING(f);
        QVERIFY(os::Keychain::remove(f.keyringService, f.inputs.keyringAccount));
        QVERIFY(os::Keychain::add(f.keyringService, f.inputs.keyringAccount, QStringLiteral("runner test"), stored));
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        const QString seen = f.home.file(QStringLiteral("seen"));
        const QString standIn = f.home.file(QStringLiteral("bin/rclone"));
        writeFile(standIn, QStringLiteral("#!/bin/bash\nprintf '%s' \"$RCLONE_CONFIG_PASS\" >%1\nprintf '%s\\n' \"$*\" >%1.args\n")
                               .arg(os::shellQuoted(seen))
                               .toUtf8());
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        f.inputs.rclonePath = standIn;
        f.install();

        const auto r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QCOMPARE(readFile(seen), given);
        QVERIFY(!readFile(seen + QStringLiteral(".args")).contains(given));
        QVERIFY(!r.standardOutput.contains(given) && !r.standardError.contains(given));
    }

    // Quotes, command substitutions, a leading dash, line feeds and
    // decomposed accents in the folder and file names: all backed up
    // exactly, none of them run.
    void hostileNamesBackUpExactly()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        const QString decomposed = QStringLiteral("Cafe\u0301");
        const QString folder = f.home.file(QStringLiteral("src 'q' \"dq\" $(touch PWNED) `touch PWNED` -x\nline ")
                                           + decomposed);
        f.job.sourcePath = folder;
        const QStringList names = {QStringLiteral("it's.txt"),       QStringLiteral("$(touch PWNED).txt"),
                                   QStringLiteral("-rf"),            QStringLiteral("line\nbreak.txt"),
                                   decomposed + QStringLiteral(".txt"), QStringLiteral("`touch PWNED`"),
                                   QStringLiteral("a\"b\\c;d|e&f.txt"), QStringLiteral("sub 'x'/$HOME $(id)")};
        for (const QString& name : names)
            writeFile(folder + QLatin1Char('/') + name, name.toUtf8());
        f.inputs.skipListPath = f.home.file(QStringLiteral("rules $(touch PWNED) 'x'/skip.txt"));
        writeFile(f.inputs.skipListPath, "skip.me\n");
        f.install();

        const auto r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QCOMPARE(tree(f.backup(QStringLiteral("current"))), tree(folder));
        QByteArray checked;
        const QString destination = f.job.currentDestination();
        QVERIFY2(runTool(QStringLiteral("/bin/bash"),
                         {QStringLiteral("-c"), QStringLiteral("RCLONE_CONFIG=\"$1\" exec rclone check -- \"$2\" \"$3\""),
                          QStringLiteral("check"), f.inputs.configPath, folder, destination},
                         &checked)
                     == 0,
                 checked.constData());
        for (const QString& place : {QStringLiteral("/"), f.home.home(), folder, QDir::currentPath()})
            QVERIFY2(!QFileInfo::exists(place + QStringLiteral("/PWNED")), qPrintable(place));
    }

    // Reading is decided by the folder itself: one unreadable file inside
    // still lets the rest be backed up, an unreadable folder is refused.
    void unreadableFileAndFolder()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.home.file(QStringLiteral("source/good.txt")), "good");
        writeFile(f.home.file(QStringLiteral("source/deep/also.txt")), "also");
        const QString locked = f.home.file(QStringLiteral("source/locked.txt"));
        writeFile(locked, "private");
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        f.install();

        auto r = f.run({}, asPlainUser());
        QVERIFY2(!r.standardOutput.contains("not starting rclone"), qPrintable(describe(r)));
        QVERIFY2(r.standardOutput.contains("starting backup"), qPrintable(describe(r)));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/good.txt"))), QByteArray("good"));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/deep/also.txt"))), QByteArray("also"));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("current/locked.txt"))));
        QCOMPARE(f.readOutcome()->exitStatus, r.status());
        // A permission error can't pass on a retry: rclone's first attempt
        // is the last, and the reason names what could not be read.
        QCOMPARE(r.status(), 1);
        QVERIFY2(r.standardOutput.contains("only unreadable source items failed \u2014 not retrying"),
                 qPrintable(describe(r)));
        QVERIFY2(!r.standardError.contains("Attempt 2/"), qPrintable(describe(r)));
        // The app's own sentence, word for word.
        QCOMPARE(f.readOutcome()->reason,
                 std::optional<QString>(ScheduledRunOutcome::unreadableItemsReason({QStringLiteral("locked.txt")}, 1)));

        // Many: the first three by name and a count.
        for (int i = 0; i < 4; ++i) {
            const QString more = f.home.file(QStringLiteral("source/more%1.txt").arg(i));
            writeFile(more, "private");
            QVERIFY(::chmod(QFile::encodeName(more).constData(), 0) == 0);
        }
        r = f.run({}, asPlainUser());
        QCOMPARE(r.status(), 1);
        const QString many = f.readOutcome()->reason.value_or(QString());
        QVERIFY2(many.startsWith(QStringLiteral("5 items in the source could not be read (permission denied), so they "
                                                "were not backed up: ")),
                 qPrintable(many));
        QVERIFY2(many.contains(QStringLiteral(" and 2 more. Until they can be read")), qPrintable(many));

        const QString source = f.home.file(QStringLiteral("source"));
        QVERIFY(::chmod(QFile::encodeName(source).constData(), 0) == 0);
        r = f.run({}, asPlainUser());
        ::chmod(QFile::encodeName(source).constData(), 0755);
        ::chmod(QFile::encodeName(locked).constData(), 0644);
        QVERIFY2(r.status() == 77, qPrintable(describe(r)));
        QVERIFY(r.standardOutput.contains("— not starting rclone (status 77)."));
        QVERIFY(!QFileInfo::exists(f.lock()));
        const auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->exitStatus, 77);
        QCOMPARE(o->reason, std::optional<QString>(QStringLiteral("The system has not allowed Corvane to read ")
                                                   + source + QStringLiteral(" — open Corvane")));
        // The notice is given once and remembered for the interval.
        QVERIFY(readFile(BackupScheduler::accessNoticePath(f.job.id)).trimmed().toLongLong() > 0);
    }

    // A locked keyring lists the passphrase's item without its secret: the
    // run says the keyring is locked, never that the connection is missing
    // (connecting again would replace a passphrase that is fine). Locked by
    // hand, and locked since login (its items then named only by hashes).
    // A keyring of the run's own, on a session bus of its own: the tests'
    // shared keyring stays unlocked.
    void lockedKeyring_data()
    {
        QTest::addColumn<bool>("sinceLogin");
        QTest::newRow("locked by hand") << false;
        QTest::newRow("locked since login") << true;
    }
    void lockedKeyring()
    {
        QFETCH(bool, sinceLogin);
        for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed here.").arg(QLatin1String(tool))));
        }
        Fixture f;
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        f.install();
        // Starts a keyring daemon on the private bus and waits for it to
        // answer; unlocked (made with a password) or as after a login that
        // did not unlock it.
        const QString session = QStringLiteral(R"SH(
set -u
start_keyring() {
  if [ "$1" = unlocked ]; then
    printf 'corvane-test\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
  fi
  DAEMON=$!
  for _ in $(seq 600); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && return 0
    sleep 0.05
  done
  echo "no keyring answered" >&2
  exit 90
}
stop_keyring() {
  kill "$DAEMON" 2>/dev/null || true
  wait "$DAEMON" 2>/dev/null || true
}
start_keyring unlocked
printf '%s' not-a-real-passphrase | secret-tool store --label=test service "$TEST_SERVICE" account "$TEST_ACCOUNT" || exit 91
if [ "$TEST_SINCE_LOGIN" = 1 ]; then
  stop_keyring
  start_keyring locked
else
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null || exit 92
fi
status=0
"$@" || status=$?
stop_keyring
exit "$status"
)SH");
        os::ChildSpec spec =
            f.spec({}, {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("/bin/bash"),
                        QStringLiteral("-c"), session, QStringLiteral("session")});
        spec.environment->insert(QStringLiteral("TEST_SERVICE"), f.keyringService);
        spec.environment->insert(QStringLiteral("TEST_ACCOUNT"), f.inputs.keyringAccount);
        spec.environment->insert(QStringLiteral("TEST_SINCE_LOGIN"), sinceLogin ? QStringLiteral("1") : QStringLiteral("0"));
        spec.environment->remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const auto r = os::ChildProcess::run(spec);
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        QVERIFY2(r.standardOutput.contains("the keyring is locked — refusing to run."), qPrintable(describe(r)));
        const auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->exitStatus, 1);
        QCOMPARE(o->reason, std::optional<QString>(ScheduledRunOutcome::keyringLockedReason()));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("current"))));
    }

    // A drive destination that fills up: the outcome says the destination is
    // full, rclone is stopped before it tries again (a retry can't pass),
    // and no file the run could not write is left under its name or filed
    // as an earlier version; once there is room, the next run completes and
    // the versions hold only what it really replaced.
    void fullDestination()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        if (::geteuid() != 0)
            QSKIP("Mounting a small file system for the destination needs root.");
        const QString destination = f.home.file(QStringLiteral("backup"));
        QVERIFY(QDir().mkpath(destination));
        QByteArray output;
        if (runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=4m"), QStringLiteral("tmpfs"), destination},
                    &output)
            != 0)
            QSKIP(qPrintable(QStringLiteral("Could not mount a file system here: ") + QString::fromUtf8(output)));
        struct Unmount {
            QString point;
            ~Unmount() { runTool(QStringLiteral("umount"), {point}); }
        } unmount{destination};

        // An earlier backup of one file, which this run replaces.
        writeFile(f.backup(QStringLiteral("current/replaced.bin")), "the earlier version");
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < 6; ++i) {
            for (qsizetype b = 0; b < block.size(); ++b)
                block[b] = char((b * 131 + i * 7) % 251);
            writeFile(f.home.file(QStringLiteral("source/big-%1.bin").arg(i)), block);
        }
        writeFile(f.home.file(QStringLiteral("source/replaced.bin")), block);
        writeFile(f.home.file(QStringLiteral("source/small.txt")), "small");
        f.install();

        // Every file at the destination is whole: the source's bytes, or in
        // versions/ the earlier version.
        const auto checkDestination = [&f, &destination](const char* when) {
            for (const QString& name : tree(destination)) {
                const QString path = destination + name;
                if (QFileInfo(path).isDir())
                    continue;
                const QByteArray bytes = readFile(path);
                QVERIFY2(!bytes.isEmpty(), qPrintable(QStringLiteral("%1: %2 is empty").arg(QLatin1String(when), name)));
                if (name.startsWith(QLatin1String("/versions/"))) {
                    QVERIFY2(name.endsWith(QLatin1String("/replaced.bin")), qPrintable(name));
                    QCOMPARE(bytes, QByteArray("the earlier version"));
                } else if (name != QLatin1String("/current/replaced.bin") || bytes != "the earlier version") {
                    QVERIFY2(name.startsWith(QLatin1String("/current/")), qPrintable(name));
                    QVERIFY2(bytes == readFile(f.home.file(QStringLiteral("source") + name.mid(8))),
                             qPrintable(QStringLiteral("%1: %2 differs from the source").arg(QLatin1String(when), name)));
                }
            }
        };

        auto r = f.run();
        QVERIFY2(r.status() != 0, qPrintable(describe(r)));
        QVERIFY2(r.standardOutput.contains("the destination is full — not retrying, as that can't pass."),
                 qPrintable(describe(r)));
        QVERIFY2(!r.standardError.contains("Attempt 2/"), qPrintable(describe(r)));
        auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->reason, std::optional<QString>(ScheduledRunOutcome::destinationFullReason()));
        checkDestination("after the full run");
        // What the run says it sent is what landed: not the bytes of the
        // files that failed half-way.
        int landedFiles = 0;
        qint64 landedBytes = 0;
        for (const QString& name : tree(f.backup(QStringLiteral("current")))) {
            const QByteArray bytes = readFile(f.backup(QStringLiteral("current") + name));
            if (QFileInfo(f.backup(QStringLiteral("current") + name)).isFile() && bytes != "the earlier version") {
                ++landedFiles;
                landedBytes += bytes.size();
            }
        }
        QVERIFY2(landedFiles > 0 && landedFiles < 8, qPrintable(describe(r)));
        QCOMPARE(o->filesTransferred, std::optional<qint64>(landedFiles));
        QCOMPARE(o->bytesTransferred, std::optional<qint64>(landedBytes));
        QVERIFY(!QFileInfo::exists(f.lock()));

        QVERIFY(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=64m"), destination})
                == 0);
        r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        checkDestination("after the good run");
        for (const QString& name : tree(f.home.file(QStringLiteral("source"))))
            QCOMPARE(readFile(f.backup(QStringLiteral("current") + name)), readFile(f.home.file(QStringLiteral("source") + name)));
        QStringList versions;
        for (const QString& name : tree(f.backup(QStringLiteral("versions")))) {
            if (QFileInfo(f.backup(QStringLiteral("versions") + name)).isFile())
                versions << name.section(QLatin1Char('/'), 2);
        }
        QCOMPARE(versions, QStringList{QStringLiteral("replaced.bin")});
    }

    // Where the lock's folder is found when the run starts, by the user id:
    // a run from another login context (no session variables at all) meets
    // the lock the application looks at. Here an application run of this
    // test process from a build folder holds it, between two rclone steps
    // (no rclone of its own): the runner leaves it alone.
    void lockFoundByUserAndHeldByAWindowAnywhere()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        const QByteArray forTests = qgetenv("CORVANE_TEST_LOCK_FOLDER");
        qunsetenv("CORVANE_TEST_LOCK_FOLDER");
        struct Restore {
            QByteArray value;
            ~Restore() { qputenv("CORVANE_TEST_LOCK_FOLDER", value); }
        } restore{forTests};
        f.install();
        const QString lock = BackupScheduler::runLockPath(f.job.id);
        QVERIFY(!lock.startsWith(f.home.path()));
        QVERIFY(BackupLockProbe::acquire(lock, QFileInfo(f.script()).fileName()).acquired);
        struct Release {
            QString lock;
            ~Release() { BackupLockProbe::release(lock); }
        } release{lock};

        os::ChildSpec spec = f.spec({});
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "TMPDIR"})
            spec.environment->remove(QString::fromLatin1(name));
        const auto r = os::ChildProcess::run(spec);
        QVERIFY2(r.status() == 75, qPrintable(describe(r)));
        QVERIFY2(r.standardOutput.contains(QStringLiteral("a backup is already running (PID %1)").arg(::getpid()).toUtf8()),
                 qPrintable(describe(r)));
        QCOMPARE(BackupLockProbe::snapshot(lock)->pid(), qint64(::getpid()));
    }

    // Cron and units started without the session's environment have no bus
    // address: the runner finds this user's bus by the user id (here a
    // folder of the test's own, as /run/user/<uid> belongs to the machine),
    // never from XDG_RUNTIME_DIR, and
    // where there is none it says the keyring could not be reached, not
    // that the connection is missing.
    void keyringWithoutABusAddress()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (!address.startsWith(QLatin1String("unix:path=")))
            QSKIP("The test bus has no socket path.");
        const QString socket = address.mid(10).section(QLatin1Char(','), 0, 0);
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        const QString runtime = f.home.file(QStringLiteral("runtime-of-user"));
        QVERIFY(QDir().mkpath(runtime));
        f.inputs.userBusPath = runtime + QStringLiteral("/bus");
        f.install();
        // A session variable that names a live bus is not followed.
        const QString elsewhere = f.home.file(QStringLiteral("runtime-of-another-session"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(socket, elsewhere + QStringLiteral("/bus")));
        os::ChildSpec spec = f.spec({});
        spec.environment->remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        spec.environment->insert(QStringLiteral("XDG_RUNTIME_DIR"), elsewhere);

        auto r = os::ChildProcess::run(spec);
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        QCOMPARE(f.readOutcome()->reason,
                 std::optional<QString>(QStringLiteral(
                     "The backup did not run: the keyring could not be reached, because this run started outside "
                     "your login session and no session bus of yours is running. Run it while you are logged in, "
                     "or start it from your desktop session.")));

        QVERIFY(QFile::link(socket, runtime + QStringLiteral("/bus")));
        r = os::ChildProcess::run(spec);
        QVERIFY2(r.status() == 0, qPrintable(describe(r)));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/a.txt"))), QByteArray("a"));
    }

    // Each process the runner starts before rclone is time the backup
    // waits: it starts the keyring listing and one helper (the probe's
    // reader, then the log filter, which sets its own scheduling class with
    // chrt, at a moment that races rclone's start), and mkdir for the lock
    // only where bash's loadable builtins are missing, and rclone once for
    // the remote's type, as the destination folder is one on this computer
    // (a cloud folder starts none). Counted by ids in a
    // PID namespace of its own, where the runner is 1; a stand-in keyring
    // tool (one process, no threads) keeps the count exact. The lock is
    // held while rclone runs and gone after, either way.
    void processesBeforeRclone_data()
    {
        QTest::addColumn<bool>("loadables");
        QTest::addColumn<int>("most");
        QTest::newRow("with bash-builtins") << true << 6;
        QTest::newRow("without bash-builtins") << false << 7;
    }
    void processesBeforeRclone()
    {
        QFETCH(bool, loadables);
        QFETCH(int, most);
        if (loadables && !QFileInfo::exists(QStringLiteral("/usr/lib/bash/mkdir")))
            QSKIP("bash-builtins is not installed (scripts/install-deps installs it).");
        Fixture f;
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        const QString bin = f.home.file(QStringLiteral("bin"));
        const QString seen = f.home.file(QStringLiteral("seen"));
        writeFile(bin + QStringLiteral("/secret-tool"),
                  "#!/bin/sh\nprintf '[/1]\\nlabel = x\\nsecret = stand-in\\ncreated = 2026-01-01 00:00:00\\n'\n"
                  "printf 'attribute.service = x\\n' >&2\n");
        writeFile(bin + QStringLiteral("/rclone"),
                  QStringLiteral("#!/bin/sh\n[ \"$1\" != listremotes ] || exit 0\n{ echo $$; head -n 1 %1/pid; } >%2\n")
                      .arg(os::shellQuoted(f.lock()), os::shellQuoted(seen))
                      .toUtf8());
        for (const QString& tool : {QStringLiteral("secret-tool"), QStringLiteral("rclone")})
            QVERIFY(QFile::setPermissions(bin + QLatin1Char('/') + tool,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        f.inputs.rclonePath = bin + QStringLiteral("/rclone");
        if (!loadables)
            f.inputs.loadablesFolder = f.home.file(QStringLiteral("no-loadables"));
        f.install();
        os::ChildSpec spec = f.spec({}, inFreshPidNamespace());
        spec.environment->insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));

        const auto r = os::ChildProcess::run(spec);
        if (r.standardError.startsWith("unshare: "))
            QSKIP(qPrintable(QStringLiteral("No PID namespace here: ") + QString::fromUtf8(r.standardError)));
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        const QList<QByteArray> lines = readFile(seen).split('\n');
        QVERIFY2(lines.size() >= 2, qPrintable(describe(r)));
        QCOMPARE(lines.at(1), QByteArray("1"));
        const int rclonePid = lines.at(0).toInt();
        QVERIFY2(rclonePid > 1 && rclonePid <= most, lines.at(0).constData());
        QVERIFY(!QFileInfo::exists(f.lock()));
    }

    // A second copy while one runs exits 75 and records it, leaving the
    // first run's lock; TERM then stops the first run and its lock goes.
    void secondCopyThenTerminate()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.home.file(QStringLiteral("source/big.bin")), QByteArray(2 * 1000 * 1000, 'x'));
        f.tuning = TransferTuning{1, 1, 0, {QStringLiteral("--bwlimit"), QStringLiteral("100k")}};
        f.install();

        os::ChildProcess first;
        QString firstOutput;
        connect(&first, &os::ChildProcess::lineReceived, this,
                [&](const QString& line, os::ChildProcess::Channel channel) {
                    if (channel == os::ChildProcess::Channel::standardOutput)
                        firstOutput += line + QLatin1Char('\n');
                });
        std::optional<os::ChildResult> finished;
        connect(&first, &os::ChildProcess::finished, this, [&](const os::ChildResult& r) { finished = r; });
        first.start(f.spec({}));
        QTRY_VERIFY_WITH_TIMEOUT(firstOutput.contains(QLatin1String("starting backup")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(f.backup(QStringLiteral("current"))) || finished, 60000);
        QVERIFY(!finished);
        const QByteArray owner = readFile(f.lock() + QStringLiteral("/pid"));
        QVERIFY(owner.startsWith(QByteArray::number(first.processID()) + '\n'));
        // Its log filter is woken for every line rclone writes: it yields
        // to rclone rather than taking its CPU each time.
        const auto policyOf = [&](const QString& child) {
            const pid_t pid = childrenOf(pid_t(first.processID())).value(child);
            return pid > 0 ? ::sched_getscheduler(pid) : -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(policyOf(QStringLiteral("awk")) >= 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(policyOf(QStringLiteral("awk")), SCHED_BATCH, 5000);
        QCOMPARE(policyOf(QStringLiteral("rclone")), SCHED_OTHER);

        const auto second = f.run();
        QVERIFY2(second.status() == 75, qPrintable(describe(second)));
        QVERIFY(second.standardOutput.contains(
            QStringLiteral("a backup is already running (PID %1) — skipping this run (status 75).")
                .arg(first.processID())
                .toUtf8()));
        auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->exitStatus, 75);
        QCOMPARE(o->watchdogKilled, false);
        QVERIFY(!o->reason);
        QCOMPARE(readFile(f.lock() + QStringLiteral("/pid")), owner);

        QVERIFY(::kill(pid_t(first.processID()), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 60000);
        QCOMPARE(finished->status(), 143);
        QVERIFY2(firstOutput.contains(QStringLiteral("received TERM — stopping the backup.")),
                 qPrintable(firstOutput + QString::number(finished->exitCode) + QStringLiteral(" crashed ")
                            + QString::number(finished->crashed)));
        QVERIFY(!QFileInfo::exists(f.lock()));
        o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->exitStatus, 143);
        // rclone went with it.
        const QByteArray destination = f.job.currentDestination().toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(!rcloneRunning(destination), 30000);
    }

    // Destinations that do not take every name: a FAT and an NTFS drive,
    // which the run finds ignore letter case, ext4 told to rclone as not
    // telling capital letters apart (as rclone knows several providers), and
    // plain ext4, whose twins both land. A case-only twin is
    // left out by rclone, which still ends well: the run says which file was
    // not backed up instead of recording a success. A name the drive refuses
    // is told as such, not as rclone's line. What lands is the source's bytes
    // under the source's names.
    void leftOutOnPluggedInDrives_data()
    {
        QTest::addColumn<QString>("drive"); // FAT, NTFS, ext4
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<QStringList>("landed");
        QTest::addColumn<QStringList>("reasons"); // any one of them; empty: a success

        const QStringList all = {QStringLiteral("/a:b.txt"), QStringLiteral("/docs/README.txt"),
                                 QStringLiteral("/docs/Readme.txt"), QStringLiteral("/end."),
                                 QStringLiteral("/plain.txt"), QStringLiteral("/why?.txt")};
        const QString twin = ScheduledRunOutcome::caseTwinsReason(QStringLiteral("docs/Readme.txt"), false,
                                                                  QStringLiteral("1"));
        QStringList refused;
        for (const QString& first : {QStringLiteral("a:b.txt"), QStringLiteral("why?.txt")})
            refused << ScheduledRunOutcome::refusedNamesReason(first, QStringLiteral("2")) + QLatin1Char(' ') + twin;
        QStringList withoutTwin = all;
        withoutTwin.removeAll(QStringLiteral("/docs/Readme.txt"));
        QTest::newRow("FAT") << "FAT" << false
                             << QStringList{QStringLiteral("/docs/README.txt"), QStringLiteral("/end."),
                                            QStringLiteral("/plain.txt")}
                             << refused;
        // ntfs-3g keeps letter case apart, as trying it shows: both twins land.
        QTest::newRow("NTFS") << "NTFS" << false << all << QStringList{};
        QTest::newRow("ext4, capitals not told apart") << "ext4" << true << withoutTwin << QStringList{twin};
        QTest::newRow("ext4") << "ext4" << false << all << QStringList{};
    }
    void leftOutOnPluggedInDrives()
    {
        QFETCH(QString, drive);
        QFETCH(bool, caseInsensitive);
        QFETCH(QStringList, landed);
        QFETCH(QStringList, reasons);
        Fixture f;
        REQUIRE_KEYRING(f);
        std::optional<TestDrives> drives;
        if (drive != QLatin1String("ext4")) {
            drives.emplace(f.home.file(QStringLiteral("drives")));
            SKIP_WITHOUT_DRIVES(*drives);
            f.job.remoteFolder = drives->path(drive == QLatin1String("FAT") ? TestDrives::Kind::fat
                                                                            : TestDrives::Kind::ntfs)
                                 + QStringLiteral("/backup");
        }
        if (caseInsensitive)
            writeFile(f.inputs.configPath, "[dest]\ntype = local\ncase_insensitive = true\n");
        f.job.versionRetentionDays = 30;
        const QString source = f.home.file(QStringLiteral("source"));
        for (const char* name : {"docs/Readme.txt", "docs/README.txt", "a:b.txt", "why?.txt", "end.", "plain.txt"})
            writeFile(source + QLatin1Char('/') + QLatin1String(name), QByteArray("bytes of ") + name);
        f.install();

        const auto r = f.run();
        const QString current = f.job.remoteFolder + QStringLiteral("/current");
        QStringList files;
        for (const QString& name : tree(current)) {
            if (QFileInfo(current + name).isFile()) {
                files << name;
                QCOMPARE(readFile(current + name), readFile(source + name));
            }
        }
        QCOMPARE(files, landed);
        const auto o = f.readOutcome();
        QVERIFY(o);
        const BackupOutcome outcome = o->backupOutcome();
        if (reasons.isEmpty()) {
            QVERIFY2(r.succeeded(), qPrintable(describe(r)));
            QVERIFY(outcome.succeeded);
            QCOMPARE(outcome.message, std::nullopt);
            QVERIFY(r.standardOutput.contains("retention: "));
            return;
        }
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        QCOMPARE(o->exitStatus, 1);
        QVERIFY(!outcome.succeeded);
        QVERIFY2(reasons.contains(outcome.message.value_or(QString())),
                 qPrintable(outcome.message.value_or(QStringLiteral("(none)"))));
        // A run that left a file out is no good run: nothing is pruned after it.
        QVERIFY(!r.standardOutput.contains("retention:"));
    }

    // The names in the sentence come from rclone's log: read the way the
    // app reads them (escapes, control and direction characters, quotes,
    // length), with the first item and how many; a name that looks like the
    // sentence's own stand-ins stays as it is.
    void leftOutNamesAreShownSafely()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.inputs.configPath, "[dest]\ntype = local\ncase_insensitive = true\n");
        const QString source = f.home.file(QStringLiteral("source"));
        const QString hostile = QStringLiteral("a\"b\\c&d<e>\u202Ef{count}{name}$(touch PWNED)\tg.txt");
        const QString longName = QString(71, QChar(u'x')) + QString(60, QChar(u'\u00e9')) + QStringLiteral(".txt");
        for (const QString& name : {hostile, longName}) {
            writeFile(source + QStringLiteral("/one/") + name, "lower");
            writeFile(source + QStringLiteral("/one/") + name.toUpper(), "upper");
        }
        f.install();
        auto r = f.run();
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        // Each pair leaves out its lower-case name, the later one in order.
        // rclone writes a control character as its picture (a tab as U+2409).
        const QString first = QStringLiteral("one/") + QString(hostile).replace(QLatin1Char('\t'), QChar(0x2409));
        QCOMPARE(f.readOutcome()->reason,
                 std::optional<QString>(
                     ScheduledRunOutcome::caseTwinsReason(rcloneShownName(first), false, QStringLiteral("2"))));
        QCOMPARE(rcloneShownName(first), QStringLiteral("one/abc&d<e>f{count}{name}$(touch PWNED)\u2409g.txt"));

        // A long name, cut between two characters.
        QVERIFY(QFile::remove(source + QStringLiteral("/one/") + hostile));
        r = f.run();
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        const QString shown = rcloneShownName(QStringLiteral("one/") + longName);
        QCOMPARE(shown, QStringLiteral("one/") + QString(71, QChar(u'x')) + QString(42, QChar(u'\u00e9'))
                            + QStringLiteral("\u2026"));
        QCOMPARE(f.readOutcome()->reason,
                 std::optional<QString>(ScheduledRunOutcome::caseTwinsReason(shown, false, QStringLiteral("1"))));

        // A folder whose name differs from another's only in capitals: all of it is left out.
        QVERIFY(QFile::remove(source + QStringLiteral("/one/") + longName));
        writeFile(source + QStringLiteral("/Photos/a.jpg"), "a");
        writeFile(source + QStringLiteral("/photos/b.jpg"), "b");
        r = f.run();
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        QCOMPARE(f.readOutcome()->reason, std::optional<QString>(ScheduledRunOutcome::caseTwinsReason(
                                              QStringLiteral("photos"), true, QStringLiteral("1"))));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("current/Photos/b.jpg"))));
        for (const QString& place : {QStringLiteral("/"), f.home.home(), source})
            QVERIFY2(!QFileInfo::exists(place + QStringLiteral("/PWNED")), qPrintable(place));
    }

    // A drive pulled between two attempts of a run: no attempt is made
    // against its empty mount point. The run fails saying the drive was
    // disconnected, the backup is as it was, and once the drive is plugged
    // in again the next run completes.
    void sourceDriveGoneBeforeTheNextAttempt()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        TestDrives drives(f.home.file(QStringLiteral("drives")));
        SKIP_WITHOUT_DRIVES(drives);
        const QString source = drives.path(TestDrives::Kind::fat);
        writeFile(source + QStringLiteral("/a.txt"), "alpha");
        writeFile(source + QStringLiteral("/sub/b.txt"), "beta");
        f.job.sourcePath = source;
        f.install();
        auto r = f.run({}, asPlainUser());
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));

        // A folder of the backup that can't be written fails the attempt the
        // way a retry may pass (the destination, not the source).
        writeFile(source + QStringLiteral("/blocked/new.txt"), "new");
        const QString blocked = f.backup(QStringLiteral("current/blocked"));
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY(::chmod(QFile::encodeName(blocked).constData(), 0555) == 0);
        const QStringList before = tree(f.backup(QString()));

        os::ChildSpec spec = f.spec({}, asPlainUser());
        // A pause far longer than the test: the run must not wait it out.
        spec.environment->insert(QStringLiteral("QOR_BACKUP_ATTEMPT_WAIT"), QStringLiteral("600"));
        os::ChildProcess child;
        QByteArray output;
        bool pulled = false;
        std::optional<os::ChildResult> ended;
        QObject::connect(&child, &os::ChildProcess::lineReceived, &child,
                         [&](const QString& line, os::ChildProcess::Channel) {
                             output += line.toUtf8() + '\n';
                             if (!pulled && line.contains(QLatin1String("attempt 1 of 3 failed")))
                                 pulled = ::umount2(QFile::encodeName(source).constData(), MNT_DETACH) == 0;
                         });
        QObject::connect(&child, &os::ChildProcess::finished, &child,
                         [&](const os::ChildResult& result) { ended = result; });
        child.start(spec);
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 120000);
        QVERIFY2(pulled, output.constData());
        QVERIFY2(ended->status() == 1, output.constData());
        QVERIFY2(!output.contains("attempt 2 of 3"), output.constData());
        QCOMPARE(f.readOutcome()->reason, std::optional<QString>(ScheduledRunOutcome::sourceDisconnectedReason(source)));
        QCOMPARE(tree(f.backup(QString())), before);
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("versions"))));
        QVERIFY(!QFileInfo::exists(f.lock()));

        // Plugged in again: the same image at the same place.
        QVERIFY(runTool(QStringLiteral("fusefat"),
                        {QStringLiteral("-o"), QStringLiteral("rw+"), f.home.file(QStringLiteral("drives/drive-fat.img")),
                         source})
                == 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(source + QStringLiteral("/a.txt")), 30000);
        QVERIFY(::chmod(QFile::encodeName(blocked).constData(), 0755) == 0);
        r = f.run({}, asPlainUser());
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/blocked/new.txt"))), QByteArray("new"));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/a.txt"))), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("versions"))));
    }

    // A remote that is a folder on this computer: the files land in the
    // folder the user chose, whatever folder the run was started from (a
    // unit or a command line started in the home folder), and nothing
    // lands below that folder.
    void localRemoteFromAnyWorkingFolder()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        f.install();
        os::ChildSpec spec = f.spec({});
        spec.workingFolder = f.home.home();
        const auto r = os::ChildProcess::run(spec);
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/a.txt"))), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(f.home.home() + f.backup(QString())));
    }

    // rclone writes "&", "<", ">" in its log escaped: a source named with
    // one and holding a folder that can't be read fails at once, naming it,
    // after a single attempt, like any other folder.
    void unreadableFolderInASourceWithAnAmpersand()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        const QString source = f.home.file(QStringLiteral("Photos & Videos"));
        writeFile(source + QStringLiteral("/ok.txt"), "ok");
        writeFile(source + QStringLiteral("/locked/secret.txt"), "secret");
        QVERIFY(::chmod(QFile::encodeName(source + QStringLiteral("/locked")).constData(), 0) == 0);
        f.job.sourcePath = source;
        f.install();
        os::ChildSpec spec = f.spec({}, asPlainUser());
        spec.environment->insert(QStringLiteral("QOR_BACKUP_SCHEDULED"), QStringLiteral("1"));
        // As rclone's own retries were paced.
        spec.environment->insert(QStringLiteral("QOR_BACKUP_ATTEMPT_WAIT"), QStringLiteral("30"));
        const auto r = os::ChildProcess::run(spec);
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        QCOMPARE(r.standardError.count("\"msg\":\"Attempt 1/"), 1);
        QVERIFY2(!r.standardOutput.contains("attempt 1 of 3 failed"), qPrintable(describe(r)));
        QCOMPARE(f.readOutcome()->reason,
                 std::optional<QString>(ScheduledRunOutcome::unreadableItemsReason({QStringLiteral("locked")}, 1)));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/ok.txt"))), QByteArray("ok"));
        QVERIFY(::chmod(QFile::encodeName(source + QStringLiteral("/locked")).constData(), 0755) == 0);
    }

    // A keyring service that takes the connection and never answers: the
    // run ends after the time limit, says so, and lets go of its lock.
    void keyringThatNeverAnswers()
    {
        Fixture f;
        writeFile(f.home.file(QStringLiteral("source/a.txt")), "a");
        f.install();
        QLocalServer silent;
        const QString socket = f.home.file(QStringLiteral("silent-bus"));
        QVERIFY(silent.listen(socket));
        std::vector<QLocalSocket*> held;
        QObject::connect(&silent, &QLocalServer::newConnection, &silent, [&] {
            while (QLocalSocket* connection = silent.nextPendingConnection())
                held.push_back(connection); // read nothing, answer nothing
        });
        os::ChildSpec spec = f.spec({});
        spec.environment->insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
        spec.environment->insert(QStringLiteral("QOR_BACKUP_KEYRING_TIMEOUT"), QStringLiteral("2"));
        os::ChildProcess child;
        std::optional<os::ChildResult> ended;
        QObject::connect(&child, &os::ChildProcess::finished, &child,
                         [&](const os::ChildResult& result) { ended = result; });
        child.start(spec);
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 60000);
        QVERIFY2(ended->status() == 1, qPrintable(describe(*ended)));
        QVERIFY2(ended->standardOutput.contains("the keyring did not answer within 2s — refusing to run."),
                 qPrintable(describe(*ended)));
        QCOMPARE(f.readOutcome()->reason,
                 std::optional<QString>(QStringLiteral(
                     "The backup did not run: the keyring did not answer within 2 seconds, so its passwords could "
                     "not be read. Check that you are logged in and the keyring is unlocked, then run it again.")));
        QVERIFY(!QFileInfo::exists(f.lock()));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("current"))));
    }

    // A FUSE drive that keeps letter case apart (an rclone mount here, as
    // sshfs or gocryptfs would be): two names that differ only in capitals
    // are both backed up, as the drive is tried, not judged by its type.
    void fuseDestinationThatKeepsCase()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse"))
            || QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
            QSKIP("Mounting a FUSE drive needs root, /dev/fuse and fusermount3.");
        const QString store = f.home.file(QStringLiteral("store"));
        const QString point = f.home.file(QStringLiteral("fuse-drive"));
        QVERIFY(QDir().mkpath(store) && QDir().mkpath(point));
        QByteArray output;
        QVERIFY2(runTool(rclone(), {QStringLiteral("mount"), store, point, QStringLiteral("--daemon"),
                                    QStringLiteral("--config"), QStringLiteral("/dev/null")},
                         &output)
                     == 0,
                 output.constData());
        struct Unmount {
            QString point;
            ~Unmount() { runTool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), point}); }
        } unmount{point};
        const auto mounted = [&] {
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            return table.open(QIODevice::ReadOnly)
                   && table.readAll().contains(" " + QFile::encodeName(point) + " ");
        };
        QTRY_VERIFY_WITH_TIMEOUT(mounted(), 20000);
        f.job.remoteFolder = point + QStringLiteral("/backup");
        writeFile(f.home.file(QStringLiteral("source/Makefile")), "upper");
        writeFile(f.home.file(QStringLiteral("source/makefile")), "lower");
        f.install();
        const auto r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        QVERIFY2(!r.standardOutput.contains("ignores letter case"), qPrintable(describe(r)));
        QCOMPARE(readFile(point + QStringLiteral("/backup/current/Makefile")), QByteArray("upper"));
        QCOMPARE(readFile(point + QStringLiteral("/backup/current/makefile")), QByteArray("lower"));
    }

    // A source on a drive of its own is compared with the recorded drive:
    // another UUID refuses, the same one runs and records it.
    void loopMountedDrive()
    {
        Fixture f;
        REQUIRE_KEYRING(f);
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            QSKIP("Mounting a drive image needs root and mkfs.ext4; not available here.");
        const QString image = f.home.file(QStringLiteral("drive.img"));
        const QString mountPoint = f.home.file(QStringLiteral("Drive"));
        QVERIFY(QDir().mkpath(mountPoint));
        QFile img(image);
        QVERIFY(img.open(QIODevice::WriteOnly) && img.resize(16 * 1024 * 1024));
        img.close();
        const QString uuid = QStringLiteral("0A1B2C3D-1111-4222-8333-444455556666");
        QByteArray output;
        if (runTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-U"),
                                                  uuid.toLower(), image}, &output) != 0
            || runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}, &output) != 0)
            QSKIP(qPrintable(QStringLiteral("Could not mount a drive image here: ") + QString::fromUtf8(output)));
        struct Unmount {
            QString point;
            ~Unmount() { runTool(QStringLiteral("umount"), {point}); }
        } unmount{mountPoint};
        writeFile(mountPoint + QStringLiteral("/Photos/p.jpg"), "jpeg");
        f.job.sourcePath = mountPoint + QStringLiteral("/Photos");

        f.job.sourceVolumeID = QStringLiteral("9f9f9f9f-0000-4000-8000-000000000000");
        f.install();
        auto r = f.run();
        QVERIFY2(r.status() == 1, qPrintable(describe(r)));
        QVERIFY2(r.standardOutput.contains(
                     (mountPoint + QStringLiteral(" is volume ") + uuid
                      + QStringLiteral(", not the recorded 9F9F9F9F-0000-4000-8000-000000000000 — refusing to run."))
                         .toUtf8()),
                 qPrintable(describe(r)));
        auto o = f.readOutcome();
        QVERIFY(o);
        QCOMPARE(o->reason, std::optional<QString>(QStringLiteral(
                                "The backup did not run: the drive plugged in is not the one this backup was made "
                                "from. Plug in the original drive, or open Corvane to approve this one.")));
        QVERIFY(!QFileInfo::exists(f.backup(QStringLiteral("current"))));

        f.job.sourceVolumeID = uuid.toLower();
        f.install();
        r = f.run();
        QVERIFY2(r.succeeded(), qPrintable(describe(r)));
        o = f.readOutcome();
        QCOMPARE(o->volumeUUID, std::optional<QString>(uuid));
        QCOMPARE(readFile(f.backup(QStringLiteral("current/p.jpg"))), QByteArray("jpeg"));
    }
};

QTEST_GUILESS_MAIN(BackupRunnerTests)
#include "BackupRunnerTests.moc"
