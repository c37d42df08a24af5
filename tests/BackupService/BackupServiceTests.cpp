/*
 * Drives RcloneService through sign-ins and backup runs with real rclone processes, with scripts
 * put in their place and with mounted drives, then checks the state, saved outcomes,
 * notifications, log and files that are left. A test of a sign-in or run builds a Fixture, in
 * which the service, the job store and the connection store share one temporary home and one
 * defaults file. It swaps hooks where the real step can't be used, and does so before the start
 * they are to affect. Starting returns at once, so QTRY waits turn the event loop until the
 * service settles and only then are results compared.
 */
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneService.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/Runs/VersionStamp.h"
#include "OS/ChildProcess.h"
#include "OS/ShellQuote.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "TestDrives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QFuture>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Replaces the file's whole content and makes its parent folders first. QVERIFY and QCOMPARE
// return from the function they stand in, so a failure here marks the test as failed but ends only
// this helper, and the caller goes on. They also need that function to return void.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives an empty array for a file that can't be opened, the same as for an empty file.
// ChildWatcher leans on this, as a process can end between the listing of /proc and the reading of
// its files.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Port 0 lets the system pick a free port. The number is read before the probe is destroyed on
// return, which closes the socket, so the server that the test starts next can bind to that port.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Every rclone child of this test process seen while it runs: its argument list.
class ChildWatcher : public QObject {
public:
    // The ignored process is one whose own argument list holds what a test searches for, such as a
    // server started with the password. Passing 0 ignores nothing, since no entry of /proc has
    // that number.
    explicit ChildWatcher(qint64 ignoredPid)
        : m_ignored(ignoredPid)
    {
        // The timer fires only while the event loop turns, which the QTRY waits of a test see to.
        // The short interval is there because an rclone command may live for only a few
        // milliseconds.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { scan(); });
        m_timer.start(1);
    }
    // Keyed by process id, and kept after the process has ended, so a test can look through it at
    // its end. The value is the raw content of cmdline, with a NUL byte between arguments.
    QHash<qint64, QByteArray> seen;

private:
    void scan()
    {
        const QString self = QString::number(::getpid());
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            // Entries of /proc that aren't processes, such as "self" or "sys", don't parse as a
            // number and are passed over. An id that is already recorded isn't read again.
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok || pid == m_ignored || seen.contains(pid))
                continue;
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            // The second field of stat is the program name in brackets, which may itself hold
            // spaces or brackets, so the split starts after the last ')' and the space behind it.
            // "41 (a b) S 7 41" becomes "S", "7", "41", and index 1 is the parent's id. An empty
            // read gives a single field and is dropped by the size check.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 2 || fields.at(1) != self.toLatin1())
                continue;
            // A child that has been forked but hasn't yet started its program still shows this
            // test's command line. As an id is recorded only once "rclone" appears, such a child
            // is looked at again on the next tick.
            const QByteArray cmdline = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.contains("rclone"))
                seen.insert(pid, cmdline);
        }
    }
    qint64 m_ignored;
    QTimer m_timer;
};

// The members are declared in order of dependence: the defaults file lies in the home, both stores
// use the defaults and the service uses both stores. They are destroyed in reverse, so the service
// goes before what it refers to.
struct Fixture {
    TempHome home;
    os::UserDefaults defaults{home.file(QStringLiteral("defaults.json"))};
    BackupJobStore jobs{defaults};
    BackupConnectionStore connections{defaults};
    RcloneService service{jobs, connections};
    QStringList notifications;

    // Records each notification as "title: body" instead of showing it. Tests that need more hooks
    // start from service.hooks() and not from a fresh Hooks, as otherwise this recorder would be
    // lost and their checks on notifications would see nothing.
    Fixture()
    {
        RcloneService::Hooks hooks;
        hooks.notify = [this](const QString& title, const QString& body) { notifications << title + ": " + body; };
        service.setHooks(hooks);
        // A failed attempt is followed by the next at once, not after the
        // 30 s a user's run waits.
        service.setAttemptWaitMs(0);
    }
};

// Describes a job without making its folders, which lets a test use a missing source on purpose.
// The remote "dest" is defined by the tests as type local, so remoteFolder is a plain path on this
// machine whatever providerID says. Each call makes a new id, so the same job must be passed on as
// a copy and not built again.
BackupJob localJob(const TempHome& home, const QString& name)
{
    BackupJob job;
    job.id = QUuid::createUuid();
    job.name = name;
    job.sourcePath = home.file(QStringLiteral("source-") + name);
    job.remoteName = QStringLiteral("dest");
    job.remoteFolder = home.file(QStringLiteral("backup-") + name);
    job.providerID = QStringLiteral("sftp");
    return job;
}

// A stand-in for rclone's sync whose behaviour a test chooses per job: for
// what real rclone cannot be made to do here (ignore a stop, end by a
// signal, or log many errors while running as root). Other commands go to
// the real rclone.
QString writeStandIn(const TempHome& home)
{
    const QString path = home.file(QStringLiteral("bin/rclone"));
    // QFile::copy refuses to overwrite, so an earlier script has to go first. The folder of the
    // script comes from the BACKUP_SERVICE_FIXTURES environment variable, which must be set for
    // the test process.
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::copy(qEnvironmentVariable("BACKUP_SERVICE_FIXTURES") + QStringLiteral("/rclone-standin.sh"), path);
    // A copy takes over the permissions of its source, so the right to execute is set here and
    // doesn't depend on how the fixture file was stored.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Gets runs ready without the source guard or keyring: the stand-in with
// the job's mode.
std::function<QFuture<PreparedRun>(const BackupJob&)> standInPreparation(const TempHome& home,
                                                                         const QHash<QString, QString>& modes,
                                                                         std::function<void(const BackupJob&)> seen = {})
{
    // The script and the empty rule file are made once, when the hook is built; the returned
    // function then runs for each job. It holds the home by reference, so the home has to outlive
    // the hook, as it does inside a Fixture.
    const QString program = writeStandIn(home);
    const QString log = home.file(QStringLiteral("standin.log"));
    const QString skip = home.file(QStringLiteral("skip.txt"));
    writeFile(skip, "");
    return [=, &home](const BackupJob& job) {
        // Called before anything is prepared, so a test can note the order in which jobs reach
        // this step and what the disk looks like at that moment.
        if (seen)
            seen(job);
        PreparedRun run;
        run.jobID = job.id;
        run.ruleFiles = BackupFilterBuilder::RuleFiles{skip, std::nullopt};
        run.rclonePath = program;
        run.environment = BackupCredentialStore::inheritedEnvironment();
        run.environment.insert(QStringLiteral("RCLONE_CONFIG"), home.file(QStringLiteral("rclone.conf")));
        // rclone reads RCLONE_CONFIG_<NAME>_<OPTION> as settings of a remote, so this line alone
        // defines "dest" as a local remote and these tests need not write a configuration file.
        run.environment.insert(QStringLiteral("RCLONE_CONFIG_DEST_TYPE"), QStringLiteral("local"));
        // A job whose name isn't in the table gets an empty mode. The tag is the job's name, by
        // which tests find its lines in the shared log, such as "Stub start" or "Sig lsf".
        run.environment.insert(QStringLiteral("STANDIN_MODE"), modes.value(job.name));
        run.environment.insert(QStringLiteral("STANDIN_TAG"), job.name);
        run.environment.insert(QStringLiteral("STANDIN_LOG"), log);
        // Each job has its own file to wait for: job A has "go-A", which a test creates at the
        // moment the waiting run may go on.
        run.environment.insert(QStringLiteral("STANDIN_GO"), home.file(QStringLiteral("go-") + job.name));
        return QtFuture::makeReadyFuture(run);
    };
}

// The service runs `program` wherever it would run rclone.
void useRclone(RcloneService& service, const QString& program)
{
    // Only the program is replaced. The rest of the tool comes from the default lookup, and an
    // error of that lookup is passed on unchanged, so a machine without rclone still gives the
    // service's own failure.
    RcloneService::Hooks hooks = service.hooks();
    auto real = RcloneService::defaultHooks().tool;
    hooks.tool = [real, program]() -> std::expected<RcloneService::Tool, RcloneService::ServiceError> {
        auto tool = real();
        if (tool)
            tool->program = program;
        return tool;
    };
    service.setHooks(hooks);
}

} // namespace

// Runs the service's rclone as a user's run would, where the test runs as
// root: without the capabilities that pass over file permissions. False when
// that can't be done here.
bool rcloneAsPlainUser(Fixture& f)
{
    // Any other user is already bound by file permissions, so nothing has to be changed and the
    // service keeps its own rclone.
    if (::geteuid() != 0)
        return true;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (setpriv.isEmpty() || rclone.isEmpty())
        return false;
    const QString wrapper = f.home.file(QStringLiteral("bin/rclone-as-user"));
    // When root starts a program, its capabilities are limited by the bounding set, so taking
    // these two out makes rclone obey permission bits while it still runs as root. Both paths are
    // quoted for the shell, and "$@" passes on each argument whole, spaces included. exec keeps
    // the process id, so a signal sent to the started process reaches rclone itself.
    writeFile(wrapper, (QStringLiteral("#!/bin/sh\nexec ") + os::shellQuoted(setpriv)
                        + QStringLiteral(" --bounding-set=-dac_override,-dac_read_search -- ") + os::shellQuoted(rclone)
                        + QStringLiteral(" \"$@\"\n"))
                           .toUtf8());
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RcloneService::Hooks hooks = f.service.hooks();
    // The real preparation still runs with all its checks, and the path is swapped only in a run
    // that is ready. A refused run is returned untouched, with its reason.
    hooks.prepare = [wrapper](const BackupJob& job) {
        return BackupRunPreparation::prepare(job).then([wrapper](PreparedRun run) {
            if (run.ready())
                run.rclonePath = wrapper;
            return run;
        });
    };
    f.service.setHooks(hooks);
    return true;
}

// Qt Test runs the private slots in the order of their declaration. A slot named X_data supplies
// the rows for X, which then runs once for each row. The class has no fields, so no state passes
// from one test to the next through it.
class BackupServiceTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QSignalSpy can keep a signal argument of a custom type only if the type is registered with
    // Qt, and a queued connection needs the same to carry it.
    void initTestCase() { qRegisterMetaType<os::ChildResult>(); }

    // ---------------------------------------------------------------- readers

    void authorizeOutput_data()
    {
        // An empty "token" column means that the row has to fail. The other rows expect the bare
        // JSON, without the line breaks or spaces around it.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("token");
        const QString json = QStringLiteral(R"({"access_token":"ya29.abc","token_type":"Bearer","expiry":"2030-01-01T00:00:00Z"})");
        QTest::newRow("paste markers") << QStringLiteral("Paste the following into your remote machine --->\n") + json
                + QStringLiteral("\n<---End paste\n")
                                       << json;
        // Without the markers, a line that holds the JSON is accepted by itself, even with other
        // output before it and blanks on both sides.
        QTest::newRow("json line only") << QStringLiteral("NOTICE: Got code\n  ") + json + QStringLiteral("  \n")
                                        << json;
        // Markers with nothing but blanks between them mean failure, although a usable JSON line
        // follows. The search for a bare line must not step in once the markers were found.
        QTest::newRow("blank between markers") << QStringLiteral("--->\n \n\t<---End paste\n") + json
                                               << QString();
        QTest::newRow("end before start") << QStringLiteral("<---End paste\n--->\n") << QString();
        QTest::newRow("nothing") << QStringLiteral("Failed to get token\n") << QString();
    }
    void authorizeOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, token);
        const auto result = RcloneService::authorizeToken(output);
        // Each failing row expects the same sentence, so the user reads one message whether the
        // output was cut short, out of order or an error of rclone.
        if (token.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(result.error().message(),
                     QStringLiteral("Sign-in didn't complete. Nothing was saved \u2014 try connecting again."));
        } else {
            QCOMPARE(result.value_or(QString()), token);
        }
    }

    void ownerAddresses()
    {
        // The pieces join into one line of JSON. Ann's address occurs twice when capitals and
        // outer spaces are set aside, and Bob's once. The other owners are no addresses: no @, no
        // dot after it, nothing before it, a space inside, a number, or no metadata at all. The
        // answer expected is Ann's, trimmed and in lower case.
        const QString listing = QStringLiteral(
            R"([{"Path":"a","Metadata":{"owner":"Ann@Example.com"}},)"
            R"({"Path":"b","Metadata":{"owner":" ann@example.com "}},)"
            R"({"Path":"c","Metadata":{"owner":"bob@example.com"}},)"
            R"({"Path":"d","Metadata":{"owner":"noat"}},{"Path":"e","Metadata":{"owner":"x@nodot"}},)"
            R"({"Path":"f","Metadata":{"owner":"@example.com"}},{"Path":"g","Metadata":{"owner":"a b@example.com"}},)"
            R"({"Path":"h","Metadata":{"owner":7}},{"Path":"i"}])"
            "\n");
        // The notice holds brackets of its own, so the listing can't be cut at the last ']' of the
        // whole text. The part returned ends with the line break of the listing and leaves out the
        // notice.
        const QString withNotice = listing + QStringLiteral("\n2026/12/16 NOTICE: something [odd] here\n");
        const auto part = RcloneService::lsjsonPart(withNotice);
        QCOMPARE(part, std::optional<QString>(listing));
        QCOMPARE(RcloneService::ownerEmail(*part), std::optional<QString>(QStringLiteral("ann@example.com")));
        // This is valid JSON but its items aren't objects, which has to give no address and not an
        // error.
        QCOMPARE(RcloneService::ownerEmail(QStringLiteral("[1,2]")), std::nullopt);
        QCOMPARE(RcloneService::lsjsonPart(QStringLiteral("no listing")), std::nullopt);

        // Backend options win; keys come out sorted.
        const BackupProvider* nextcloud = BackupProvider::provider(QStringLiteral("nextcloud"));
        QVERIFY(nextcloud);
        // Both sides set "vendor": the caller says "other", the provider's definition says
        // "nextcloud" and wins, while the caller's "url" is kept.
        const auto options = RcloneService::connectOptions(
            *nextcloud, {{QStringLiteral("vendor"), QStringLiteral("other")}, {QStringLiteral("url"), QStringLiteral("u")}});
        QCOMPARE(options.keys(), (QStringList{QStringLiteral("url"), QStringLiteral("vendor")}));
        QCOMPARE(options.value(QStringLiteral("vendor")), QStringLiteral("nextcloud"));
    }

    // ---------------------------------------------------------------- connections

    // A server account against a real SFTP server on the loopback address:
    // the connection is saved and works, and no rclone this service ran had
    // the password on its argument list.
    void credentialConnectAgainstSftpServer()
    {
        Fixture f;
        // The random part, 32 hexadecimal digits, makes the password unique to this run. A match
        // in an argument list or in the configuration file can then only be this password and not
        // a chance word.
        const QString secret = QStringLiteral("s3cret-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        writeFile(f.home.file(QStringLiteral("served/hello.txt")), "hello");
        const int port = freePort();
        os::ChildProcess server;
        os::ChildSpec serve;
        serve.program = QStringLiteral("rclone");
        // The server itself gets the password on its argument list. That is why its process id is
        // handed to the ChildWatcher as the one to ignore.
        serve.arguments = {QStringLiteral("serve"), QStringLiteral("sftp"), f.home.file(QStringLiteral("served")),
                           QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(port),
                           QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--pass"), secret};
        // rclone writes its log to standard error, and the line that says the server is up comes
        // from there. Merging the channels brings it to the handler below.
        serve.mergeChannels = true;
        bool listening = false;
        // Connected before the start so that no early line is missed. Either wording counts, in
        // any letter case, and the flag stays set once a line has matched.
        connect(&server, &os::ChildProcess::lineReceived, this, [&](const QString& line) {
            listening = listening || line.contains(QLatin1String("listening"), Qt::CaseInsensitive)
                || line.contains(QLatin1String("SFTP server"), Qt::CaseInsensitive);
        });
        server.start(serve);
        QTRY_VERIFY_WITH_TIMEOUT(listening, 30000);

        // Made only now because it needs the id of the running server. The service has started
        // nothing yet, so no child of its own is missed.
        ChildWatcher watcher(server.processID());
        QSignalSpy notices(&f.service, &RcloneService::configNotice);
        const BackupProvider* sftp = BackupProvider::provider(QStringLiteral("sftp"));
        QVERIFY(sftp);
        f.service.connect(*sftp, {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("port"), QString::number(port)},
                                  {QStringLiteral("user"), QStringLiteral("bob")},
                                  {QStringLiteral("pass"), secret}});
        // The state changes inside connect() itself, before any reply, and the same kind is used
        // for a server account that needs no browser. Later waits rely on this: they can't be
        // satisfied by a state left from before the call.
        QCOMPARE(f.service.state().kind, RcloneService::ConnectionState::Kind::waitingForBrowser);
        // Waits for the state to leave this kind, not for success, so a failed sign-in ends the
        // wait at once and its message is printed below.
        QTRY_VERIFY_WITH_TIMEOUT(f.service.state().kind != RcloneService::ConnectionState::Kind::waitingForBrowser,
                                 60000);
        QVERIFY2(f.service.state().kind == RcloneService::ConnectionState::Kind::connected,
                 qPrintable(f.service.state().message));
        const QString remote = f.service.state().remoteName;
        QVERIFY2(remote.startsWith(QLatin1String("qor-sftp")), qPrintable(remote));
        QCOMPARE(f.connections.connections().size(), size_t(1));
        QCOMPARE(f.connections.connections().front().remoteName, remote);
        QCOMPARE(f.connections.connections().front().accountLabel, QStringLiteral("bob@127.0.0.1"));

        // What rclone was started with: the server came up without the secret.
        bool sawServer = false;
        // An empty record would pass the search for the password without having tested anything.
        // Requiring a process with "rcd", rclone's remote control server, shows that the watcher
        // did see the service at work.
        for (auto it = watcher.seen.cbegin(); it != watcher.seen.cend(); ++it) {
            QVERIFY2(!it.value().contains(secret.toUtf8()), it.value().constData());
            sawServer = sawServer || it.value().contains("rcd");
        }
        QVERIFY(sawServer);

        // This rclone cannot encrypt its file: private file in a private folder, one notice.
        const QString config = BackupCredentialStore::configFilePath();
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(config).constData(), &st) == 0);
        // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600, read
        // and write for the owner alone. The folder needs the execute bit as well to be entered,
        // hence 0700.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(::stat(QFile::encodeName(QFileInfo(config).absolutePath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(!readFile(config).contains(secret.toUtf8())); // stored obscured
        QCOMPARE(notices.count(), 1);
        QVERIFY(!notices.at(0).at(0).toString().contains(QLatin1String("encrypted")));

        // The saved remote really reaches the server.
        const auto environment = BackupCredentialStore::rcloneEnvironment();
        QVERIFY(environment);
        // Runs rclone outside the service, with the environment that the credential store
        // supplies, so the saved settings alone have to be enough to sign in. The served folder
        // holds one file, so its name is the whole output.
        os::ChildSpec list;
        list.program = QStringLiteral("rclone");
        list.arguments = {QStringLiteral("lsf"), remote + QLatin1Char(':')};
        list.environment = *environment;
        list.timeLimitMs = 60000;
        const auto listed = os::ChildProcess::run(list);
        QVERIFY2(listed.succeeded(), listed.standardError.constData());
        QCOMPARE(listed.standardOutput.trimmed(), QByteArray("hello.txt"));

        // The remote list, then unlinking.
        QStringList remotes;
        bool ok = false;
        bool answered = false;
        // The answer comes later through the event loop, and "answered" is kept apart from "ok" so
        // that a failed listing isn't mistaken for one still under way. The callback writes to
        // local variables, which is why the test waits for it before going on.
        f.service.listRemotes(this, [&](QStringList r, bool worked) {
            remotes = r;
            ok = worked;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QVERIFY(ok);
        QCOMPARE(remotes, QStringList{remote});

        // A second connect of the same account reuses its remote, no second notice.
        f.service.connect(*sftp, {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("port"), QString::number(port)},
                                  {QStringLiteral("user"), QStringLiteral("bob")},
                                  {QStringLiteral("pass"), secret}});
        QTRY_VERIFY_WITH_TIMEOUT(f.service.state().kind == RcloneService::ConnectionState::Kind::connected, 60000);
        QCOMPARE(f.service.state().remoteName, remote);
        QCOMPARE(notices.count(), 1);

        // The outer optional tells whether the callback has run and the inner one holds the error
        // sentence, if any. An outer value with an empty inner one therefore means that the
        // unlinking worked.
        std::optional<std::optional<QString>> unlinked;
        f.service.unlink(remote, this, [&](std::optional<QString> message) { unlinked = message; });
        QTRY_VERIFY_WITH_TIMEOUT(unlinked.has_value(), 30000);
        QCOMPARE(*unlinked, std::nullopt);
        QVERIFY(f.connections.connections().empty());
        // The spy has to exist before cancel(), or a quick end could be missed. Waiting for the
        // end keeps the server from outliving the test.
        QSignalSpy serverDone(&server, &os::ChildProcess::finished);
        server.cancel();
        QVERIFY(serverDone.wait(30000));
    }

    // Without rclone: connect fails with the install sentence and saves
    // nothing; a failed listing never prunes the saved sign-ins.
    void withoutRclone()
    {
        Fixture f;
        BackupConnection saved{QStringLiteral("dropbox"), QStringLiteral("qor-dropbox"), {}, QDateTime::currentDateTimeUtc()};
        QVERIFY(f.connections.add(saved));
        RcloneService::Hooks hooks = f.service.hooks();
        // Makes the lookup fail in the same way as on a machine without rclone, whatever is
        // installed here. The hook is set after the saved sign-in was added, so there is something
        // that could be lost.
        hooks.tool = [] { return std::expected<RcloneService::Tool, RcloneService::ServiceError>(
                              std::unexpected(RcloneService::ServiceError::rcloneMissing())); };
        f.service.setHooks(hooks);

        f.service.connect(*BackupProvider::provider(QStringLiteral("sftp")), {{QStringLiteral("host"), QStringLiteral("h")}});
        QTRY_VERIFY_WITH_TIMEOUT(f.service.state().kind == RcloneService::ConnectionState::Kind::failed, 30000);
        QCOMPARE(f.service.state().message,
                 QStringLiteral("The backup engine isn't installed yet. Open Settings \u2192 Tools and install rclone."));

        bool answered = false;
        // Starts as true so that the check below passes only if the callback has really reported a
        // failure.
        bool ok = true;
        f.service.listRemotes(this, [&](QStringList remotes, bool worked) {
            QVERIFY(remotes.isEmpty());
            ok = worked;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QVERIFY(!ok);
        // A failed listing and a listing with no remotes both arrive with an empty list. If the
        // first were taken for the second, each saved sign-in would look orphaned and be removed,
        // so the answer must be false and the one connection must remain.
        std::optional<bool> pruned;
        f.service.pruneConnections(this, [&](bool done) { pruned = done; });
        QTRY_VERIFY_WITH_TIMEOUT(pruned.has_value(), 30000);
        QVERIFY(!*pruned);
        QCOMPARE(f.connections.connections().size(), size_t(1));

        std::optional<std::optional<QString>> unlinked;
        f.service.unlink(QStringLiteral("qor-dropbox"), this, [&](std::optional<QString> m) { unlinked = m; });
        QTRY_VERIFY_WITH_TIMEOUT(unlinked.has_value(), 30000);
        // The sentence has three parts: what failed, the reason that connect() also gives, and the
        // assurance that nothing changed. The size check after it holds the service to the last
        // part.
        QCOMPARE(unlinked->value_or(QString()),
                 QStringLiteral("Couldn't unlink this account: The backup engine isn't installed yet. Open Settings "
                                "\u2192 Tools and install rclone. Nothing was changed."));
        QCOMPARE(f.connections.connections().size(), size_t(1));
    }

    // The browser sign-in with a stand-in `rclone authorize` printing what
    // the real one prints after the user's sign-in; the token is saved
    // through the real rclone and never appears on an argument list.
    void browserSignIn()
    {
        Fixture f;
        // arg() fills in both places marked %1, so the access token and the refresh token carry
        // the same random text and the whole JSON is unique to this run.
        const QString token = QStringLiteral(
            R"({"access_token":"sl.%1","token_type":"bearer","refresh_token":"r-%1","expiry":"2030-01-01T00:00:00Z"})")
                                  .arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString standIn = f.home.file(QStringLiteral("bin/rclone"));
        // Only "authorize" is answered by the script; any other command is handed to the real
        // rclone, which does the saving. The token stands in single quotes, which is enough as the
        // JSON has only double ones. echo is built into bash, so printing the token starts no
        // process that would have it on its argument list.
        writeFile(standIn, QByteArray("#!/bin/bash\nif [ \"$1\" = authorize ]; then\n")
                               + "echo '2026/12/16 10:00:00 NOTICE: Log in and authorize rclone for access' >&2\n"
                               + "echo 'Paste the following into your remote machine --->'\n" + "echo '"
                               + token.toUtf8() + "'\necho '<---End paste'\nexit 0\nfi\nexec /usr/bin/rclone \"$@\"\n");
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        useRclone(f.service, standIn);
        ChildWatcher watcher(0);

        const BackupProvider* dropbox = BackupProvider::provider(QStringLiteral("dropbox"));
        QVERIFY(dropbox);
        f.service.connectInBrowser(*dropbox, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(f.service.state().kind != RcloneService::ConnectionState::Kind::waitingForBrowser,
                                 60000);
        QVERIFY2(f.service.state().kind == RcloneService::ConnectionState::Kind::connected,
                 qPrintable(f.service.state().message));
        QCOMPARE(f.service.state().remoteName, QStringLiteral("qor-dropbox"));
        QCOMPARE(f.connections.connections().size(), size_t(1));
        QCOMPARE(f.connections.connections().front().accountLabel, QString());
        // The token has to be in the configuration file exactly as it was printed. The loop after
        // this searches argument lists for the key name and not the full token, so a token that
        // was quoted or escaped differently would be found as well.
        QVERIFY(readFile(BackupCredentialStore::configFilePath()).contains(token.toUtf8()));
        for (const QByteArray& cmdline : std::as_const(watcher.seen))
            QVERIFY2(!cmdline.contains("access_token"), cmdline.constData());
    }

    // A browser sign-in that waits (the user never finishes in the browser)
    // can be cancelled, which ends rclone and frees its port, and is stopped
    // at its time limit with a sentence saying so.
    void browserSignInCancelAndTimeLimit()
    {
        Fixture f;
        const QString pidFile = f.home.file(QStringLiteral("authorize.pid"));
        const QString standIn = f.home.file(QStringLiteral("bin/rclone"));
        // The shell writes its own process id and is then replaced by sleep under the same id. The
        // number in the file is thus that of the process the service started, and it stays alive
        // until something ends it.
        writeFile(standIn, QByteArray("#!/bin/bash\nif [ \"$1\" = authorize ]; then\n  echo $$ > ")
                               + QFile::encodeName(pidFile) + "\n  exec sleep 600\nfi\nexec /usr/bin/rclone \"$@\"\n");
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        useRclone(f.service, standIn);
        const BackupProvider* dropbox = BackupProvider::provider(QStringLiteral("dropbox"));
        QVERIFY(dropbox);
        using Kind = RcloneService::ConnectionState::Kind;

        f.service.connectInBrowser(*dropbox, std::nullopt);
        // The shell creates the file before the number is written, so its existence isn't enough.
        // The expression makes a new QFileInfo at each try and so doesn't see an old size.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30000);
        const qint64 pid = readFile(pidFile).trimmed().toLongLong();
        // Signal 0 is never delivered; the call only tells whether the process exists.
        QVERIFY(pid > 0 && ::kill(pid_t(pid), 0) == 0);
        QCOMPARE(f.service.state().kind, Kind::waitingForBrowser);
        f.service.cancelConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.service.state().kind, Kind::idle, 30000);
        // An ended process still counts as existing until its parent has collected its exit
        // status, so this waits for both the end and the collecting. The state may become idle
        // earlier than that.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 30000);
        QVERIFY(!f.service.isSigningIn());

        // Without this, the id read further down could be that of the first, already ended
        // process, and the check that the second was stopped would prove nothing.
        QFile::remove(pidFile);
        f.service.setSignInTimeLimitMs(1000);
        f.service.connectInBrowser(*dropbox, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.state().kind, Kind::failed, 60000);
        QCOMPARE(f.service.state().message, RcloneService::signInTimedOutMessage());
        const qint64 second = readFile(pidFile).trimmed().toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(second > 0 && ::kill(pid_t(second), 0) != 0, 30000);
        QCOMPARE(f.connections.connections().size(), size_t(0));
    }

    // ---------------------------------------------------------------- runs

    // A real in-app run to a local-folder remote: progress, the remote equal
    // to the source, the outcome, the lock with rclone's id while it runs,
    // then retention: only the expired stamp folder goes, and is logged.
    void inAppRunWithRetention()
    {
        Fixture f;
        // Defines the remote "dest" as the local file system, so the job's remoteFolder is used by
        // rclone as an ordinary path.
        writeFile(BackupCredentialStore::configFilePath(), "[dest]\ntype = local\n");
        BackupJob job = localJob(f.home, QStringLiteral("Docs"));
        job.versionRetentionDays = 30;
        // Three files of 300,000 bytes, each in a folder of its own and filled with its own
        // letter. The progress check below expects their sum, 900,000 bytes.
        for (int i = 0; i < 3; ++i)
            writeFile(job.sourcePath + QStringLiteral("/d%1/file%1.bin").arg(i), QByteArray(300 * 1000, char('a' + i)));
        const QString versions = job.remoteFolder + QStringLiteral("/versions/");
        // Four names to try the retention of 30 days on: a stamp from 2020 is expired, one from
        // two days ago isn't, one in 2099 lies in the future, and "notes" is no stamp at all. Only
        // the first may be removed.
        const QString recent = VersionStamp::format(QDateTime::currentDateTime().addDays(-2));
        for (const QString& name : {QStringLiteral("20200101-000000"), QStringLiteral("notes"),
                                    QStringLiteral("20991231-000000"), recent})
            writeFile(versions + name + QStringLiteral("/x.txt"), "old");
        QVERIFY(f.jobs.save(job));

        QSignalSpy progressed(&f.service, &RcloneService::progressChanged);
        // The id stands in the lock only while rclone runs, so it can't be read afterwards. A
        // timer reads the lock every 5 ms during the wait and keeps the last id it found.
        std::optional<qint64> rclonePidInLock;
        const QString lock = BackupScheduler::runLockPath(job.id);
        QTimer lockReader;
        connect(&lockReader, &QTimer::timeout, this, [&] {
            if (const auto snap = BackupLockProbe::snapshot(lock); snap && snap->rclonePID())
                rclonePidInLock = snap->rclonePID();
        });
        lockReader.start(5);

        const auto answer = f.service.startOrQueue(job);
        QCOMPARE(answer.result, RcloneService::StartResult::started);
        // The job is active from the first call on, so a second start of it is turned away and
        // doesn't put it in the queue to run again.
        QCOMPARE(f.service.startOrQueue(job).result, RcloneService::StartResult::alreadyActive);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        QVERIFY2(f.service.runState().kind == RcloneService::RunState::Kind::finished,
                 qPrintable(f.service.runState().message));
        QCOMPARE(f.service.runState().filesTransferred, 3);
        QCOMPARE(f.service.progress().filesDone, 3);
        QCOMPARE(f.service.progress().bytesDone, qint64(900 * 1000));
        QVERIFY(progressed.count() >= 1);
        QVERIFY(rclonePidInLock.has_value());
        QVERIFY(!QFileInfo::exists(lock));
        QCOMPARE(f.service.runningJobID(), std::nullopt);

        const BackupOutcome outcome = f.jobs.outcomes().value(job.id);
        QVERIFY(outcome.succeeded);
        QCOMPARE(outcome.filesTransferred, 3);
        // Says that the counts in this outcome come from a run. An outcome for a start that was
        // refused leaves the field empty, as queueOrder() checks.
        QCOMPARE(outcome.countsRecorded, std::optional<bool>(true));
        QCOMPARE(outcome.message, std::nullopt);

        os::ChildSpec check;
        check.program = QStringLiteral("rclone");
        // Lets rclone compare both trees itself, apart from what the service reports. Both sides
        // are plain paths, so this call needs no configuration.
        check.arguments = {QStringLiteral("check"), job.sourcePath, job.remoteFolder + QStringLiteral("/current")};
        check.timeLimitMs = 60000;
        const auto checked = os::ChildProcess::run(check);
        QVERIFY2(checked.succeeded(), checked.standardError.constData());

        QVERIFY(!QFileInfo::exists(versions + QStringLiteral("20200101-000000")));
        for (const QString& kept : {QStringLiteral("notes"), QStringLiteral("20991231-000000"), recent})
            QVERIFY2(QFileInfo::exists(versions + kept), qPrintable(kept));
        const QByteArray log = readFile(BackupScheduler::logPath());
        // The text is cut before "Docs" because a hexadecimal escape takes in each hexadecimal
        // digit that follows: in "\x9CDocs" the D would become part of the escape. The bytes are
        // the UTF-8 form of the curly quotes.
        QVERIFY2(log.contains("+0000: retention: removed versions/20200101-000000 of \xE2\x80\x9C" "Docs\xE2\x80\x9D"
                              " (older than 30 days)\n"),
                 log.constData());
        QCOMPARE(log.count("retention:"), 1);
        QVERIFY(f.notifications.isEmpty());

        // A listing that fails (no versions folder on this remote) logs nothing.
        BackupJob fresh = localJob(f.home, QStringLiteral("Fresh"));
        fresh.versionRetentionDays = 1;
        writeFile(fresh.sourcePath + QStringLiteral("/a.txt"), "a");
        QVERIFY(f.jobs.save(fresh));
        QCOMPARE(f.service.startOrQueue(fresh).result, RcloneService::StartResult::started);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::finished);
        QCOMPARE(readFile(BackupScheduler::logPath()).count("retention:"), 1);
    }

    // An in-app run onto destinations that do not tell capital letters apart
    // (a FAT drive, found so at the start, and ext4 told to rclone as such):
    // a case-only twin that
    // rclone leaves out, although it ends well, is a failed run naming the
    // file, with a notification and no pruning; a name the FAT drive refuses
    // is told in a sentence, not as rclone's line.
    void leftOutOnPluggedInDrives_data()
    {
        // "landed" lists paths below the "current" folder in sorted order, as the test sorts what
        // it finds before comparing.
        QTest::addColumn<bool>("fat");
        QTest::addColumn<QStringList>("landed");
        QTest::addColumn<QString>("message");
        const QString twin = ScheduledRunOutcome::caseTwinsReason(QStringLiteral("docs/Readme.txt"), false,
                                                                  QStringLiteral("1"));
        // FAT allows no colon in a name, so two things go wrong in this row: "a:b.txt" is refused
        // and one twin is left out. The message then has both sentences, the refused name first,
        // joined by a space. In the other row the colon is accepted and only the twin is reported.
        QTest::newRow("FAT") << true << QStringList{QStringLiteral("/docs/README.txt"), QStringLiteral("/plain.txt")}
                             << ScheduledRunOutcome::refusedNamesReason(QStringLiteral("a:b.txt"), QStringLiteral("1"))
                                    + QLatin1Char(' ') + twin;
        QTest::newRow("ext4, capitals not told apart")
            << false << QStringList{QStringLiteral("/a:b.txt"), QStringLiteral("/docs/README.txt"), QStringLiteral("/plain.txt")}
            << twin;
    }
    void leftOutOnPluggedInDrives()
    {
        QFETCH(bool, fat);
        QFETCH(QStringList, landed);
        QFETCH(QString, message);
        Fixture f;
        // The FAT drive is found to ignore case; ext4 has to be told.
        writeFile(BackupCredentialStore::configFilePath(),
                  fat ? "[dest]\ntype = local\n" : "[dest]\ntype = local\ncase_insensitive = true\n");
        BackupJob job = localJob(f.home, QStringLiteral("Twins"));
        // Only the FAT row mounts drives, hence the optional. It is declared outside the block so
        // that the drive stays mounted until the test has read the files back.
        std::optional<TestDrives> drives;
        if (fat) {
            drives.emplace(f.home.file(QStringLiteral("drives")));
            SKIP_WITHOUT_DRIVES(*drives);
            job.remoteFolder = drives->path(TestDrives::Kind::fat) + QStringLiteral("/backup");
        }
        // With one day of retention, the version from 2020 made below would be removed by a good
        // run. That it is still there at the end shows that a failed run removes no versions.
        job.versionRetentionDays = 1;
        // The content of each file includes its own name, so the twins differ and the comparison
        // below can tell which of them was really copied.
        for (const char* name : {"docs/Readme.txt", "docs/README.txt", "a:b.txt", "plain.txt"})
            writeFile(job.sourcePath + QLatin1Char('/') + QLatin1String(name), QByteArray("bytes of ") + name);
        // An expired version that a good run would remove.
        const QString expired = job.remoteFolder + QStringLiteral("/versions/20200101-000000/old.txt");
        writeFile(expired, "old");
        QVERIFY(f.jobs.save(job));

        QCOMPARE(f.service.startOrQueue(job).result, RcloneService::StartResult::started);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::failed);
        QCOMPARE(f.service.runState().message, message);
        const BackupOutcome outcome = f.jobs.outcomes().value(job.id);
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.message, std::optional<QString>(message));
        // The same message has to come out in four places: the run state, the saved outcome, the
        // job's health and the single notification.
        const auto health = f.jobs.health(job, QDateTime::currentDateTimeUtc());
        QCOMPARE(health.kind, BackupJobStore::Health::Kind::failed);
        QCOMPARE(health.message, message);
        QCOMPARE(f.notifications, QStringList{QStringLiteral("Backup: ") + message});
        QVERIFY(QFileInfo::exists(expired));

        const QString current = job.remoteFolder + QStringLiteral("/current");
        QStringList files;
        QDirIterator it(current, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Cuts off the folder and keeps the slash, so "…/current/docs/README.txt" becomes
            // "/docs/README.txt" and fits behind the source path as well. Hidden files are listed
            // too, so anything extra left behind would show up as a difference.
            const QString name = it.next().mid(current.size());
            files << name;
            QCOMPARE(readFile(current + name), readFile(job.sourcePath + name));
        }
        files.sort();
        QCOMPARE(files, landed);
    }

    // A FUSE drive that keeps letter case apart (an rclone mount here, as
    // sshfs or gocryptfs would be): both of two names that differ only in
    // capitals are backed up, as the drive is tried, not judged by its type.
    void fuseDestinationThatKeepsCase()
    {
        Fixture f;
        // Whatever is missing here makes the mount impossible and says nothing about the service,
        // so the test is skipped and not failed.
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse"))
            || QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
            QSKIP("Mounting a FUSE drive needs root, /dev/fuse and fusermount3.");
        writeFile(BackupCredentialStore::configFilePath(), "[dest]\ntype = local\n");
        const QString store = f.home.file(QStringLiteral("store"));
        const QString point = f.home.file(QStringLiteral("fuse-drive"));
        QVERIFY(QDir().mkpath(store) && QDir().mkpath(point));
        os::ChildSpec mount;
        mount.program = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        // With --daemon the command returns while the mount lives on in the background, so it can
        // be run with a time limit. Both sides are local paths, and the empty configuration keeps
        // rclone from reading a real one.
        mount.arguments = {QStringLiteral("mount"), store, point, QStringLiteral("--daemon"), QStringLiteral("--config"),
                           QStringLiteral("/dev/null")};
        mount.timeLimitMs = 60000;
        QVERIFY(os::ChildProcess::run(mount).succeeded());
        // Unmounts in its destructor, because a failed check returns from the test early and the
        // mount would otherwise stay. It is declared after the Fixture and so runs before the home
        // that holds the mount point is destroyed. The -z option detaches the drive even if
        // something still uses it.
        struct Unmount {
            QString point;
            ~Unmount()
            {
                os::ChildSpec spec;
                spec.program = QStringLiteral("fusermount3");
                spec.arguments = {QStringLiteral("-u"), QStringLiteral("-z"), point};
                spec.timeLimitMs = 60000;
                (void)os::ChildProcess::run(spec);
            }
        } unmount{point};
        // The spaces on both sides make the whole path match, so "/x/fuse-drive" isn't found in
        // "/x/fuse-drive2". Without this wait, files could be written to the bare folder and the
        // test would pass without the drive.
        const auto mounted = [&] {
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            return table.open(QIODevice::ReadOnly) && table.readAll().contains(" " + QFile::encodeName(point) + " ");
        };
        QTRY_VERIFY_WITH_TIMEOUT(mounted(), 20000);
        BackupJob job = localJob(f.home, QStringLiteral("Twins"));
        job.remoteFolder = point + QStringLiteral("/backup");
        writeFile(job.sourcePath + QStringLiteral("/Makefile"), "upper");
        writeFile(job.sourcePath + QStringLiteral("/makefile"), "lower");
        QVERIFY(f.jobs.save(job));
        QCOMPARE(f.service.startOrQueue(job).result, RcloneService::StartResult::started);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        QVERIFY2(f.service.runState().kind == RcloneService::RunState::Kind::finished,
                 qPrintable(f.service.runState().message));
        // Each file has its own content, so this shows that both exist and that neither has
        // overwritten the other.
        QCOMPARE(readFile(point + QStringLiteral("/backup/current/Makefile")), QByteArray("upper"));
        QCOMPARE(readFile(point + QStringLiteral("/backup/current/makefile")), QByteArray("lower"));
    }

    // An in-app run that could not read an item of its source tells it in
    // the runner's sentence, naming the item, rather than as rclone's last
    // line; the rest is backed up. Root reads everything, so rclone runs as
    // root without the capabilities that pass over file permissions, as a
    // user's run would.
    void unreadableSourceItems_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << QStringLiteral("locked.txt") << false;
        QTest::newRow("folder") << QStringLiteral("private") << true;
    }
    void unreadableSourceItems()
    {
        QFETCH(QString, locked);
        QFETCH(bool, folder);
        Fixture f;
        writeFile(BackupCredentialStore::configFilePath(), "[dest]\ntype = local\n");
        if (!rcloneAsPlainUser(f))
            QSKIP("setpriv and rclone are needed to run rclone as root without its file permission bypass.");
        BackupJob job = localJob(f.home, QStringLiteral("Locked"));
        writeFile(job.sourcePath + QStringLiteral("/good.txt"), "good");
        writeFile(job.sourcePath + QStringLiteral("/deep/also.txt"), "also");
        const QString lockedPath = job.sourcePath + QLatin1Char('/') + locked;
        // In the folder row the locked item is the folder and the file lies inside it; in the
        // other row the file itself is locked. The item is written before chmod takes all rights
        // away, as it couldn't always be written afterwards.
        writeFile(folder ? lockedPath + QStringLiteral("/inside.txt") : lockedPath, "private");
        QVERIFY(::chmod(QFile::encodeName(lockedPath).constData(), 0) == 0);
        QVERIFY(f.jobs.save(job));

        QCOMPARE(f.service.startOrQueue(job).result, RcloneService::StartResult::started);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        ::chmod(QFile::encodeName(lockedPath).constData(), 0755);
        // The item named is the one that is locked. For the folder that is "private" and not
        // "private/inside.txt", since rclone can't look inside to learn of the file, and it counts
        // as one item.
        const QString message = ScheduledRunOutcome::unreadableItemsReason({locked}, 1);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::failed);
        QCOMPARE(f.service.runState().message, message);
        QCOMPARE(f.jobs.outcomes().value(job.id).message, std::optional<QString>(message));
        // What it did send is counted: the readable files, not "nothing".
        QCOMPARE(f.jobs.outcomes().value(job.id).filesTransferred, 2);
        QCOMPARE(f.notifications, QStringList{QStringLiteral("Backup: ") + message});
        const QString current = job.remoteFolder + QStringLiteral("/current");
        QCOMPARE(readFile(current + QStringLiteral("/good.txt")), QByteArray("good"));
        QCOMPARE(readFile(current + QStringLiteral("/deep/also.txt")), QByteArray("also"));
        QVERIFY(!QFileInfo::exists(current + QLatin1Char('/') + locked + (folder ? QStringLiteral("/inside.txt") : QString())));
    }

    // A drive pulled between two attempts of an in-app run: no attempt is
    // made against its empty mount point. The run fails at once saying the
    // drive was disconnected, and the backup is as it was.
    void sourceDriveGoneBeforeTheNextAttempt()
    {
        Fixture f;
        writeFile(BackupCredentialStore::configFilePath(), "[dest]\ntype = local\n");
        TestDrives drives(f.home.file(QStringLiteral("drives")));
        SKIP_WITHOUT_DRIVES(drives);
        if (!rcloneAsPlainUser(f))
            QSKIP("setpriv and rclone are needed to run rclone as root without its file permission bypass.");
        BackupJob job = localJob(f.home, QStringLiteral("Stick"));
        // The source is the mount point of the drive itself, so when the drive goes an empty
        // folder remains at the same path. To a sync, that would look like a source whose files
        // were all deleted.
        job.sourcePath = drives.path(TestDrives::Kind::fat);
        writeFile(job.sourcePath + QStringLiteral("/a.txt"), "alpha");
        writeFile(job.sourcePath + QStringLiteral("/blocked/new.txt"), "new");
        // The backup holds a.txt already; a folder of it that can't be
        // written fails the attempt the way a retry may pass.
        const QString current = job.remoteFolder + QStringLiteral("/current");
        // The attempt has to fail without changing the backup: "a.txt" is already there with the
        // same content, and "new.txt" can't be created in a folder without write permission. Root
        // would write there anyway, which is why rclone runs without those capabilities.
        writeFile(current + QStringLiteral("/a.txt"), "alpha");
        QVERIFY(QDir().mkpath(current + QStringLiteral("/blocked")));
        QVERIFY(::chmod(QFile::encodeName(current + QStringLiteral("/blocked")).constData(), 0555) == 0);
        QVERIFY(f.jobs.save(job));
        // A pause far longer than the test: the run must not wait it out.
        f.service.setAttemptWaitMs(600000);
        // Ten minutes of pause against a check of the source every 200 ms. The test waits at most
        // one minute after the drive is gone, so only that check can end the run in time.
        f.service.setSourceCheckMs(200);

        QCOMPARE(f.service.startOrQueue(job).result, RcloneService::StartResult::started);
        // The drive may be pulled only once the first attempt is over and the pause has begun. The
        // log line marks that moment, and isBusy() confirms that the run is still waiting.
        const auto logged = [] {
            QFile log(BackupScheduler::logPath());
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("attempt 1 of 3 failed");
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 120000);
        QVERIFY(f.service.isBusy());
        // MNT_DETACH takes the drive out of the tree at once, even while files on it are open, as
        // when a stick is pulled.
        QCOMPARE(::umount2(QFile::encodeName(job.sourcePath).constData(), MNT_DETACH), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 60000);
        const QString message = ScheduledRunOutcome::sourceDisconnectedReason(job.sourcePath);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::failed);
        QCOMPARE(f.service.runState().message, message);
        QCOMPARE(f.jobs.outcomes().value(job.id).message, std::optional<QString>(message));
        QVERIFY(!QFileInfo::exists(BackupScheduler::runLockPath(job.id)));
        QStringList files;
        // Lists folders as well as files, so even an empty folder made by a further attempt would
        // be seen. "blocked" must still be empty and "a.txt" unchanged.
        QDirIterator it(job.remoteFolder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(job.remoteFolder.size());
        files.sort();
        QCOMPARE(files, (QStringList{QStringLiteral("/current"), QStringLiteral("/current/a.txt"),
                                     QStringLiteral("/current/blocked")}));
        QCOMPARE(readFile(current + QStringLiteral("/a.txt")), QByteArray("alpha"));
    }

    // A destination that fills up: the run says it sent what landed, not
    // the bytes of the files that failed half-way.
    void fullDestinationTellsWhatLanded()
    {
        Fixture f;
        writeFile(BackupCredentialStore::configFilePath(), "[dest]\ntype = local\n");
        TestDrives drives(f.home.file(QStringLiteral("drives")));
        SKIP_WITHOUT_DRIVES(drives);
        BackupJob job = localJob(f.home, QStringLiteral("Full"));
        job.remoteFolder = drives.path(TestDrives::Kind::full) + QStringLiteral("/backup");
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < 6; ++i) {
            for (qsizetype b = 0; b < block.size(); ++b)
                block[b] = char((b * 131 + i * 7) % 251);
            writeFile(job.sourcePath + QStringLiteral("/big-%1.bin").arg(i), block);
        }
        QVERIFY(f.jobs.save(job));

        QCOMPARE(f.service.startOrQueue(job).result, RcloneService::StartResult::started);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        const BackupOutcome outcome = f.jobs.outcomes().value(job.id);
        QCOMPARE(outcome.message, std::optional<QString>(ScheduledRunOutcome::destinationFullReason()));
        int landedFiles = 0;
        qint64 landedBytes = 0;
        const QString current = job.remoteFolder + QStringLiteral("/current");
        QDirIterator it(current, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Compares whole files, so one that was cut off and left under its final name would
            // fail here and not be counted as landed.
            QCOMPARE(readFile(path), readFile(job.sourcePath + path.mid(current.size())));
            ++landedFiles;
            landedBytes += QFileInfo(path).size();
        }
        // At least one file has to fit and at least one must not, or the figures below would say
        // nothing about a partly filled drive. If three landed, the outcome has to say 3 files and
        // 3,145,728 bytes.
        QVERIFY(landedFiles > 0 && landedFiles < 6);
        QCOMPARE(outcome.filesTransferred, landedFiles);
        QCOMPARE(outcome.bytesTransferred, landedBytes);
    }

    // Refusals: a missing source is refused to the caller alone; a lock
    // without an owner made minutes ago is busy, one made 7 hours ago is taken over.
    void refusals()
    {
        Fixture f;
        writeFile(BackupCredentialStore::configFilePath(), "[dest]\ntype = local\n");
        BackupJob missing = localJob(f.home, QStringLiteral("Missing"));
        QVERIFY(f.jobs.save(missing));
        QSignalSpy refused(&f.service, &RcloneService::startRefused);
        // The answer is "started" although the source is missing, because the source is examined
        // only afterwards, during preparation. The refusal then comes by signal, with the job's id
        // first and the reason second.
        QCOMPARE(f.service.startOrQueue(missing).result, RcloneService::StartResult::started);
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 60000);
        QCOMPARE(refused.at(0).at(0).value<QUuid>(), missing.id);
        QVERIFY(!refused.at(0).at(1).toString().isEmpty());
        QVERIFY(!f.jobs.outcomes().contains(missing.id));
        QVERIFY(f.notifications.isEmpty());
        QVERIFY(!f.service.isBusy());

        BackupJob locked = localJob(f.home, QStringLiteral("Locked"));
        writeFile(locked.sourcePath + QStringLiteral("/a.txt"), "a");
        QVERIFY(f.jobs.save(locked));
        const QString lock = BackupScheduler::runLockPath(locked.id);
        // The lock is a folder, and an empty one names no owner. Just made, it may belong to a run
        // that hasn't written its details yet, so it is respected and must still be there after
        // the refusal.
        QVERIFY(QDir().mkpath(lock));
        QCOMPARE(f.service.startOrQueue(locked).result, RcloneService::StartResult::started);
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 2, 60000);
        QCOMPARE(refused.at(1).at(1).toString(),
                 QStringLiteral("Another backup of \u201CLocked\u201D is running, so this one was not started. It "
                                "will be up to date when that run finishes."));
        QVERIFY(QFileInfo::exists(lock));

        // Sets both times of the folder back by 7 * 3600 = 25,200 seconds. Nothing else about the
        // lock changes, so its age alone decides that it may be taken over.
        const time_t old = time(nullptr) - 7 * 3600;
        const struct timeval times[2] = {{old, 0}, {old, 0}};
        QVERIFY(::utimes(QFile::encodeName(lock).constData(), times) == 0);
        QCOMPARE(f.service.startOrQueue(locked).result, RcloneService::StartResult::started);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 120000);
        QVERIFY2(f.service.runState().kind == RcloneService::RunState::Kind::finished,
                 qPrintable(f.service.runState().message));
        QCOMPARE(refused.count(), 2);
    }

    // Queue order holds and each queued run starts after the previous one
    // released its lock; a queued job deleted meanwhile is skipped, one whose
    // start is refused gets a failed outcome and a notification.
    void queueOrder()
    {
        Fixture f;
        QStringList order;
        // Filled in while a job is being prepared: true if the lock of the job prepared before it
        // was already gone. A job that never got that far reads as false, so the check for B fails
        // in that case too.
        QHash<QString, bool> lockFreeAtStart;
        std::optional<QUuid> previous;
        BackupJob a = localJob(f.home, QStringLiteral("A"));
        BackupJob b = localJob(f.home, QStringLiteral("B"));
        BackupJob gone = localJob(f.home, QStringLiteral("Gone"));
        BackupJob c = localJob(f.home, QStringLiteral("C"));
        for (const BackupJob& job : {a, b, gone, c})
            QVERIFY(f.jobs.save(job));
        RcloneService::Hooks hooks = f.service.hooks();
        auto prepare = standInPreparation(f.home, {{QStringLiteral("A"), QStringLiteral("wait")},
                                                   {QStringLiteral("B"), QStringLiteral("wait")}},
                                          [&](const BackupJob& job) {
                                              order << job.name;
                                              if (previous)
                                                  lockFreeAtStart[job.name] =
                                                      !QFileInfo::exists(BackupScheduler::runLockPath(*previous));
                                              previous = job.id;
                                          });
        // C is refused here and isn't passed on, so it never appears in "order". The job is
        // captured by value and the hook doesn't depend on the local variable.
        hooks.prepare = [prepare, c](const BackupJob& job) {
            if (job.id == c.id) {
                PreparedRun run;
                run.jobID = job.id;
                run.failure = QStringLiteral("The folder is gone.");
                return QtFuture::makeReadyFuture(run);
            }
            return prepare(job);
        };
        f.service.setHooks(hooks);

        QCOMPARE(f.service.startOrQueue(a).result, RcloneService::StartResult::started);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.runningJobID(), std::optional<QUuid>(a.id), 30000);
        QCOMPARE(f.service.startOrQueue(b).result, RcloneService::StartResult::queued);
        QCOMPARE(f.service.startOrQueue(gone).result, RcloneService::StartResult::queued);
        QCOMPARE(f.service.startOrQueue(c).result, RcloneService::StartResult::queued);
        // A is running and B is waiting, and both count as active. Neither may enter the queue a
        // second time, as the list of queued ids below confirms.
        QCOMPARE(f.service.startOrQueue(a).result, RcloneService::StartResult::alreadyActive);
        QCOMPARE(f.service.startOrQueue(b).result, RcloneService::StartResult::alreadyActive);
        QCOMPARE(f.service.queuedJobIDs(), (QList<QUuid>{b.id, gone.id, c.id}));
        // Removed from the store while its id is still in the queue. The service has to notice
        // this when the turn comes, pass over the job without an outcome or notification, and go
        // on to C.
        QVERIFY(f.jobs.remove(gone.id));

        writeFile(f.home.file(QStringLiteral("go-A")), "");
        QTRY_COMPARE_WITH_TIMEOUT(f.service.runningJobID(), std::optional<QUuid>(b.id), 30000);
        writeFile(f.home.file(QStringLiteral("go-B")), "");
        // Both conditions are needed: the service may be idle for a moment between two runs while
        // jobs still wait.
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy() && f.service.queuedJobIDs().isEmpty(), 30000);

        QCOMPARE(order, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        QVERIFY(lockFreeAtStart.value(QStringLiteral("B")));
        QVERIFY(f.jobs.outcomes().value(a.id).succeeded);
        QVERIFY(f.jobs.outcomes().value(b.id).succeeded);
        QVERIFY(!f.jobs.outcomes().contains(gone.id));
        const BackupOutcome refusedOutcome = f.jobs.outcomes().value(c.id);
        QVERIFY(!refusedOutcome.succeeded);
        QCOMPARE(refusedOutcome.message, std::optional<QString>(QStringLiteral("The folder is gone.")));
        // Nothing ran for C, so its outcome makes no statement about counts, in contrast to the
        // true of a finished run.
        QCOMPARE(refusedOutcome.countsRecorded, std::nullopt);
        QCOMPARE(f.notifications, QStringList{QStringLiteral("Backup: The folder is gone.")});

        // dequeue removes every occurrence.
        QVERIFY(QFile::remove(f.home.file(QStringLiteral("go-A"))));
        QCOMPARE(f.service.startOrQueue(a).result, RcloneService::StartResult::started);
        QCOMPARE(f.service.startOrQueue(b).result, RcloneService::StartResult::queued);
        f.service.dequeue(b.id);
        QVERIFY(f.service.queuedJobIDs().isEmpty());
        writeFile(f.home.file(QStringLiteral("go-A")), "");
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 30000);
    }

    // After a good run the source drive is learnt once and the runner
    // rewritten; an outdated runner has every runner refreshed before the
    // lock is shared; invalid arguments fail without a notification; a
    // purge that fails is logged and the other expired folders still go.
    void pinningRunnerUpgradeArgumentsAndPurgeFailures()
    {
        Fixture f;
        BackupJob pinned = localJob(f.home, QStringLiteral("Pin"));
        BackupJob current = localJob(f.home, QStringLiteral("Current"));
        BackupJob bad = localJob(f.home, QStringLiteral("Bad"));
        bad.remoteName = QStringLiteral("a:b");
        BackupJob pruned = localJob(f.home, QStringLiteral("Prune"));
        pruned.versionRetentionDays = 30;
        for (const BackupJob& job : {pinned, current, bad, pruned})
            QVERIFY(f.jobs.save(job));
        // The first script has no LOCK_PROTOCOL line and counts as outdated, the second has one
        // and is accepted. The counts of refreshes below follow from this difference.
        writeFile(BackupScheduler::runnerScriptPath(pinned.id), "#!/bin/bash\n# an older runner\n");
        writeFile(BackupScheduler::runnerScriptPath(current.id), "#!/bin/bash\nLOCK_PROTOCOL=2\n");
        for (const char* name : {"20190101-000000", "20200101-000000"})
            writeFile(pruned.remoteFolder + QStringLiteral("/versions/") + QLatin1String(name) + QStringLiteral("/x"), "x");

        int refreshAll = 0;
        QList<QUuid> refreshed;
        RcloneService::Hooks hooks = f.service.hooks();
        hooks.prepare = standInPreparation(f.home, {{QStringLiteral("Prune"), QStringLiteral("purgefail")}});
        hooks.refreshAllRunners = [&](const std::vector<BackupJob>&) {
            ++refreshAll;
            return QtFuture::makeReadyFuture();
        };
        // Both refresh hooks only count and write nothing, so the outdated script stays outdated
        // through the whole test.
        hooks.refreshRunnerScript = [&](const BackupJob& job) { refreshed << job.id; };
        hooks.sourceVolumeUUID = [](const QString&) { return std::optional<QString>(QStringLiteral("abcd-ef")); };
        f.service.setHooks(hooks);

        // Reads the job from the store anew for each run, so the second run of a job sees the
        // source drive that the first one saved. The id must exist, as the result is dereferenced.
        // A check that fails in here ends only this function.
        auto runToEnd = [&](const QUuid& id) {
            QCOMPARE(f.service.startOrQueue(*f.jobs.job(id)).result, RcloneService::StartResult::started);
            QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 60000);
        };
        runToEnd(pinned.id);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::finished);
        QCOMPARE(refreshAll, 1);
        // The hook answers in lower case and the job stores upper case, so ids written differently
        // by two sources compare as equal.
        QCOMPARE(f.jobs.job(pinned.id)->sourceVolumeID, std::optional<QString>(QStringLiteral("ABCD-EF")));
        QCOMPARE(refreshed, QList<QUuid>{pinned.id});
        runToEnd(pinned.id);
        // The list still has one entry: the drive was known before the second run, so nothing new
        // was learnt and the script wasn't rewritten for it.
        QCOMPARE(refreshed, QList<QUuid>{pinned.id});
        runToEnd(current.id);
        // Both runs of the first job found its script outdated, which makes two. The run of this
        // job adds none, as its script is current.
        QCOMPARE(refreshAll, 2);

        runToEnd(bad.id);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::failed);
        // Takes the wording from the builder's own error, so the test checks that the text is
        // passed on and not how it is phrased.
        const QString argumentMessage =
            RcloneArgumentBuilder::BuildError{RcloneArgumentBuilder::BuildError::Kind::remoteNameContainsColon}.message();
        QCOMPARE(f.service.runState().message, argumentMessage);
        QCOMPARE(f.jobs.outcomes().value(bad.id).message, std::optional<QString>(argumentMessage));
        QVERIFY(f.notifications.isEmpty());

        runToEnd(pruned.id);
        const QByteArray log = readFile(BackupScheduler::logPath());
        // The older of two expired folders can't be removed and the younger one still is. The run
        // stays a success, since the backup was complete before the old versions were dealt with.
        QVERIFY2(log.contains(": retention: could not remove versions/20190101-000000 of \xE2\x80\x9C" "Prune\xE2\x80\x9D\n"),
                 log.constData());
        QVERIFY2(log.contains(": retention: removed versions/20200101-000000 of \xE2\x80\x9C" "Prune\xE2\x80\x9D (older than 30 days)\n"),
                 log.constData());
        QVERIFY(QFileInfo::exists(pruned.remoteFolder + QStringLiteral("/versions/20190101-000000")));
        QVERIFY(!QFileInfo::exists(pruned.remoteFolder + QStringLiteral("/versions/20200101-000000")));
        QVERIFY(f.jobs.outcomes().value(pruned.id).succeeded);
    }

    // The 21st and later warnings are dropped; the failure names the 20th.
    void warningsAreCapped()
    {
        Fixture f;
        BackupJob job = localJob(f.home, QStringLiteral("W"));
        QVERIFY(f.jobs.save(job));
        RcloneService::Hooks hooks = f.service.hooks();
        hooks.prepare = standInPreparation(f.home, {{QStringLiteral("W"), QStringLiteral("warnings")}});
        f.service.setHooks(hooks);
        f.service.startOrQueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 30000);
        // With "warning 20" as the last entry, the list holds the first 20 in order and not the
        // latest 20. The failure message is taken from the end of this list, so it can't name a
        // later warning.
        QCOMPARE(f.service.warnings().size(), 20);
        QCOMPARE(f.service.warnings().constLast(), QStringLiteral("warning 20"));
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::failed);
        QCOMPARE(f.service.runState().message, QStringLiteral("warning 20"));
        QCOMPARE(f.jobs.outcomes().value(job.id).message, std::optional<QString>(QStringLiteral("warning 20")));
        QCOMPARE(f.notifications, QStringList{QStringLiteral("Backup: warning 20")});
    }

    // A sync ended by a signal it did not handle is a failure, never a
    // success followed by pruning; the watchdog and cancel kill what ignores
    // terminate; after cancelAll() a new start waits for the stopped run to
    // end instead of taking its lock and process.
    void stopsAndSignals()
    {
        Fixture f;
        BackupJob signalled = localJob(f.home, QStringLiteral("Sig"));
        signalled.versionRetentionDays = 1;
        BackupJob stubborn = localJob(f.home, QStringLiteral("Stub"));
        BackupJob next = localJob(f.home, QStringLiteral("Next"));
        BackupJob watched = localJob(f.home, QStringLiteral("Dog"));
        for (const BackupJob& job : {signalled, stubborn, next, watched})
            QVERIFY(f.jobs.save(job));
        RcloneService::Hooks hooks = f.service.hooks();
        hooks.prepare = standInPreparation(f.home, {{QStringLiteral("Sig"), QStringLiteral("signal")},
                                                    {QStringLiteral("Stub"), QStringLiteral("stubborn")},
                                                    {QStringLiteral("Dog"), QStringLiteral("stubborn")}});
        f.service.setHooks(hooks);
        // After the request to terminate, a process that is still alive has half a second before
        // it is killed.
        f.service.setKillGraceMs(500);
        const QString log = f.home.file(QStringLiteral("standin.log"));

        f.service.startOrQueue(signalled);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 30000);
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::failed);
        QCOMPARE(f.service.runState().message, RcloneService::stoppedMessage());
        QVERIFY(!f.jobs.outcomes().value(signalled.id).succeeded);
        QVERIFY2(!readFile(log).contains("Sig lsf"), readFile(log).constData()); // no pruning

        // cancelAll on a run that ignores terminate.
        f.service.startOrQueue(stubborn);
        // Waits until the script itself reports that it runs, so that cancelAll() meets a live
        // process and not a run still in preparation.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(f.home.file(QStringLiteral("go-Stub.started"))), 30000);
        const QString stubLock = BackupScheduler::runLockPath(stubborn.id);
        QVERIFY(QFileInfo::exists(stubLock));
        f.service.cancelAll();
        // The visible state is cleared within the call: idle, and no running job. The process is
        // still alive at this point, which only isStopping() and the remaining lock show. Code
        // that starts a run must therefore look at more than the run state.
        QCOMPARE(f.service.runState().kind, RcloneService::RunState::Kind::idle);
        QCOMPARE(f.service.runningJobID(), std::nullopt);
        QVERIFY(f.service.isStopping());
        QCOMPARE(f.service.startOrQueue(next).result, RcloneService::StartResult::queued);
        QVERIFY(QFileInfo::exists(stubLock)); // still the stopped run's
        // The outcome of the second job is the sign that the stopped process has ended, its lock
        // was released and the queue has moved on, all without a further call from the test.
        QTRY_VERIFY_WITH_TIMEOUT(f.jobs.outcomes().contains(next.id), 30000);
        QVERIFY(!f.jobs.outcomes().value(stubborn.id).succeeded);
        QVERIFY(f.jobs.outcomes().value(next.id).succeeded);
        QVERIFY(!QFileInfo::exists(stubLock));
        const QByteArray order = readFile(log);
        // Both jobs write to one log, so the positions of their lines give the order in which they
        // started.
        QVERIFY(order.indexOf("Stub start") < order.indexOf("Next start"));

        // The watchdog stops a run that ignores terminate too.
        f.service.setWatchdogMs(300);
        f.service.startOrQueue(watched);
        QTRY_VERIFY_WITH_TIMEOUT(!f.service.isBusy(), 30000);
        QCOMPARE(f.service.runState().message, RcloneService::watchdogMessage());
        QVERIFY(!f.jobs.outcomes().value(watched.id).succeeded);
    }
};

QTEST_GUILESS_MAIN(BackupServiceTests)
#include "BackupServiceTests.moc"
