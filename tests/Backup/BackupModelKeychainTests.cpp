/*
 * Runs the backup credential code against a real keyring, real rclone processes and real bash, and
 * checks both what they return and what ends up stored. Before each test, init puts a new TempHome
 * in m_home, but the keyring is shared by the whole run, so tests remove the config passphrase or
 * make up unique names before relying on a count. A typical test builds a BackupJob with job(),
 * lets BackupEncryptionSetup::ensureKey create or reuse its password, then turns that password
 * into rclone variables through cryptEnvironment or the bash runner block. Keyring items are read
 * back directly to compare values and to prove that a refusal stored nothing.
 */
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupEncryptionSetup.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "OS/Keychain.h"
#include "OS/ModuleLoader.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

// Runs only inside the private session of scripts/test (a D-Bus session bus
// of its own with an unlocked keyring), and fails when that keyring cannot be
// reached: a keyring test that silently passes proves nothing.
class BackupModelKeychainTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the tests; a failure here keeps the others from running.
    void initTestCase();
    // Qt Test calls this before each test function.
    void init();
    void passphraseIsMadeOnceAndStable();
    void passphraseCreationIsSerialisedAcrossProcesses();
    void passwordCommandUnlocksAnEncryptedConfig();
    void encryptionPasswordsAreNeverReplaced();
    void cryptRemoteEncryptsAndReadsBack();
    void ensureKeyOverSftp();
    void secretsStayInTheKeyring();
    void withoutItsModuleTheKeyringSaysWhy();

private:
    // An absolute path, so PATH can't select another rclone; initTestCase checks that it exists.
    static QString rclone() { return QStringLiteral("/usr/bin/rclone"); }
    // Appends the first 8 hex digits of a new UUID, giving for example "Home-1a2b3c4d". Keyring
    // items outlive the test that made them, so a fixed name could meet an item left by an earlier
    // run.
    static QString uniqueName(const char* base)
    {
        return QString::fromLatin1(base) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    }
    // The lookup has two layers: the outer one fails on a keyring error, the inner one is empty
    // when there is no item. Both become an empty string here, so a caller has to check for that
    // before it trusts the value.
    static QString keyringValue(const QString& service, const QString& account)
    {
        const auto v = os::Keychain::find(service, account);
        return v && *v ? QString::fromUtf8(**v) : QString();
    }
    // keyName is the account of the password item in the keyring, and root is the encrypted folder
    // on the remote. The source path is only a filler: the test that copies files passes its own
    // source to the script.
    static BackupJob job(const QString& remote, const QString& keyName, const QString& root)
    {
        BackupJob j;
        j.id = QUuid::createUuid();
        j.name = QStringLiteral("Photos");
        j.sourcePath = QStringLiteral("/tmp");
        j.remoteName = remote;
        j.remoteFolder = QStringLiteral("Photos");
        j.encryption = BackupEncryption{keyName, root};
        return j;
    }
    // An rclone run with the credential environment plus extra variables.
    static std::pair<int, QByteArray> runRclone(const QStringList& args, const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(rclone(), args);
        p.waitForFinished(60000);
        // Only standard output is returned, so messages rclone writes to standard error don't
        // disturb the exact comparisons.
        return {p.exitCode(), p.readAllStandardOutput()};
    }

    // Replaced by init for each test, so paths taken from it are valid only within the test that
    // asked for them.
    std::unique_ptr<TempHome> m_home;
};

void BackupModelKeychainTests::initTestCase()
{
    // Both conditions guard the user's own keyring: the variable must be set and the home folder
    // must lie under it. This has to come before the first keyring call below.
    const QString root = qEnvironmentVariable("CORVANE_TEST_ROOT");
    if (root.isEmpty() || !QDir::homePath().startsWith(root))
        QFAIL("These tests use the keyring and run only in the private session of scripts/test "
              "(CORVANE_BUILD_DIR=<build> scripts/test -R BackupModel); they never touch a real keyring.");
    // The probe item need not exist. A count of 0 is still a successful answer, and only an error
    // result makes the condition true.
    const auto probe = os::Keychain::count(QStringLiteral("corvane-test-probe"), QStringLiteral("probe"));
    if (!probe)
        QFAIL(qPrintable(QStringLiteral("The test keyring is not reachable: ") + probe.error().detail));
    QVERIFY(QFileInfo::exists(rclone()));
}

void BackupModelKeychainTests::init()
{
    m_home = std::make_unique<TempHome>();
}

void BackupModelKeychainTests::passphraseIsMadeOnceAndStable()
{
    using namespace BackupCredentialStore;
    // Start without a passphrase, whatever is left in the shared keyring, so that
    // rcloneEnvironment has to make one.
    QVERIFY(os::Keychain::remove(passphraseService(), passphraseAccount));
    // An absent passphrase is a successful read holding nullopt, distinct from a keyring that
    // failed to answer.
    QCOMPARE(readConfigPassphrase(), (std::expected<std::optional<QString>, KeychainError>(std::nullopt)));
    // A configuration path inherited from the user's shell must not win: the check below expects
    // the application's own rclone.conf instead. The variable is unset again right after the call
    // so that it can't reach later ones.
    qputenv("RCLONE_CONFIG", "/elsewhere/rclone.conf");
    const auto first = rcloneEnvironment();
    qunsetenv("RCLONE_CONFIG");
    QVERIFY(first);
    const QString pass = first->value(QStringLiteral("RCLONE_CONFIG_PASS"));
    // 64 hex digits stand for 32 bytes.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(pass).hasMatch());
    QCOMPARE(first->value(QStringLiteral("RCLONE_CONFIG")), os::Paths::applicationSupport() + QStringLiteral("/rclone.conf"));
    // The command carries only the attributes to look up, not the passphrase itself. The
    // comparison is exact because rclone runs this text as a command.
    QCOMPARE(first->value(QStringLiteral("RCLONE_PASSWORD_COMMAND")),
             QStringLiteral("secret-tool lookup -- service \"org.corvane.Corvane.rclone\" account \"config-passphrase\""));
    // A second call has to find the stored item: the same value and a count of 1 show that nothing
    // was made anew.
    const auto second = rcloneEnvironment();
    QCOMPARE(second->value(QStringLiteral("RCLONE_CONFIG_PASS")), pass);
    QCOMPARE(os::Keychain::count(passphraseService(), passphraseAccount), 1);
    // Storing replaces: still one item, with the new value.
    QVERIFY(storeConfigPassphrase(QStringLiteral("abc")));
    QCOMPARE(os::Keychain::count(passphraseService(), passphraseAccount), 1);
    // The first dereference opens the expected, the second the optional inside it.
    QCOMPARE(**readConfigPassphrase(), QStringLiteral("abc"));
}

void BackupModelKeychainTests::passphraseCreationIsSerialisedAcrossProcesses()
{
    using namespace BackupCredentialStore;
    // All four processes must begin with no passphrase. Without a common lock, two of them could
    // both find none and each make their own.
    QVERIFY(os::Keychain::remove(passphraseService(), passphraseAccount));
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> processes;
    // Each with data folders of its own, as a scheduled run's variables may
    // differ from the desktop's: the keyring is still the user's one.
    QTemporaryDir folders;
    // All are started before any is waited for; waiting inside this loop would run them one after
    // another and leave no race to test.
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The folders are named 0 to 3. A lock file kept under XDG_DATA_HOME would be a different
        // file for each process and would serialise nothing.
        env.insert("XDG_DATA_HOME", folders.filePath(QString::number(i)));
        p->setProcessEnvironment(env);
        p->start(qEnvironmentVariable("BACKUP_PASSPHRASE_HELPER"), {});
        processes.push_back(std::move(p));
    }
    // Equal outputs collapse into one entry, so four matching digests give size 1 and a single
    // differing one gives 2.
    QSet<QByteArray> digests;
    for (auto& p : processes) {
        QVERIFY(p->waitForFinished(30000));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        digests.insert(p->readAllStandardOutput().trimmed());
    }
    QCOMPARE(digests.size(), 1);
    QCOMPARE(os::Keychain::count(passphraseService(), passphraseAccount), 1);
}

void BackupModelKeychainTests::passwordCommandUnlocksAnEncryptedConfig()
{
    using namespace BackupCredentialStore;
    // The fixture configuration is encrypted with this passphrase and defines one remote.
    QVERIFY(storeConfigPassphrase(QStringLiteral("0123456789abcdef").repeated(4)));
    // QFile::copy doesn't create missing folders, and it fails if the target exists; the new home
    // of each test rules out the second case.
    os::Paths::ensureFolder(os::Paths::applicationSupport());
    QVERIFY(QFile::copy(qEnvironmentVariable("BACKUP_FIXTURES") + QStringLiteral("/encrypted-rclone.conf"), configFilePath()));
    auto env = *rcloneEnvironment();
    // Listing the remotes requires decrypting the configuration, so this name with exit code 0
    // proves that the passphrase was accepted.
    QCOMPARE(runRclone({QStringLiteral("listremotes")}, env), std::make_pair(0, QByteArray("qorfixture:\n")));
    // rclone prefers the command; it alone must be enough.
    env.remove(QStringLiteral("RCLONE_CONFIG_PASS"));
    QCOMPARE(runRclone({QStringLiteral("listremotes")}, env), std::make_pair(0, QByteArray("qorfixture:\n")));
}

void BackupModelKeychainTests::encryptionPasswordsAreNeverReplaced()
{
    using namespace BackupCryptKeychain;
    using K = KeychainError::Kind;
    const QString name = uniqueName("Home");
    // A name made only of spaces and tabs counts as empty, both when asking and when creating.
    QCOMPARE(passwordExists(QStringLiteral("  \t")).error().kind, K::emptyName);
    QCOMPARE(createPassword(QStringLiteral("   "), QString()).error().kind, K::emptyName);
    QCOMPARE(*passwordExists(name), false);
    // The name is stored without its surrounding white space: the lookups below find it under the
    // bare name.
    QVERIFY(createPassword(QStringLiteral("  ") + name + QStringLiteral("\t"), QStringLiteral("comment")));
    QCOMPARE(*passwordExists(name), true);
    const QString value = keyringValue(service(), name);
    // 43 characters of the URL-safe base64 alphabet are what 32 bytes need without padding: 256
    // bits at 6 bits each is 42.7, rounded up.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(value).hasMatch());

    const auto again = createPassword(name, QStringLiteral("comment"));
    QCOMPARE(again.error(), (KeychainError{K::alreadyExists, name, 0}));
    QCOMPARE(again.error().message(), QStringLiteral("An encryption password named \u201C") + name
                                          + QStringLiteral("\u201D is already in the keyring. It was left untouched \u2014 "
                                                           "replacing it would make the existing backup unreadable."));
    // Compared with the value read before the refused call, since an unchanged count alone
    // wouldn't reveal a replaced password.
    QCOMPARE(keyringValue(service(), name), value);
    QCOMPARE(os::Keychain::count(service(), name), 1);

    // Two items under one name (made outside Corvane) are an error, never a guess.
    QVERIFY(os::Keychain::add(service(), name, QStringLiteral("copy"), "other"));
    // From here on the name is ambiguous, and creating reports duplicate rather than
    // alreadyExists. Reading it for a run fails the same way, so neither item is picked.
    QCOMPARE(passwordExists(name).error().kind, K::duplicate);
    QCOMPARE(createPassword(name, QString()).error().kind, K::duplicate);
    QCOMPARE(cryptEnvironment(job(QStringLiteral("r"), name, QStringLiteral("x")), rclone()).error().kind, K::duplicate);
    // A run only reads: a name with no password is reported as notFound. Creating one is left to
    // ensureKey.
    QCOMPARE(cryptEnvironment(job(QStringLiteral("r"), uniqueName("Absent"), QStringLiteral("x")), rclone()).error().kind,
             K::notFound);
    QCOMPARE(BackupCryptKeychain::runTool(rclone(), {QStringLiteral("no-such-command")}, std::nullopt).error().message(),
             QStringLiteral("rclone failed (1)."));
    // A tool ended by a signal reports 128 plus that signal, as the shell does.
    QCOMPARE(BackupCryptKeychain::runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")},
                                          std::nullopt)
                 .error()
                 .message(),
             QStringLiteral("sh failed (139)."));
}

void BackupModelKeychainTests::cryptRemoteEncryptsAndReadsBack()
{
    // A plain remote over a local folder, and the crypt remote defined by
    // environment variables only.
    const QString remoteRoot = m_home->file(QStringLiteral("remote"));
    QDir().mkpath(remoteRoot);
    const QString source = m_home->file(QStringLiteral("Photos"));
    m_home->write(QStringLiteral("Photos/holiday-note.txt"), "sunny days\n");
    auto env = *BackupCredentialStore::rcloneEnvironment();
    // rclone reads RCLONE_CONFIG_<NAME>_<OPTION> as the definition of a remote, so no
    // configuration file is needed. As an alias of remoteRoot, "qortestlocal:Encrypted" is the
    // folder Encrypted inside it.
    env.insert(QStringLiteral("RCLONE_CONFIG_QORTESTLOCAL_TYPE"), QStringLiteral("alias"));
    env.insert(QStringLiteral("RCLONE_CONFIG_QORTESTLOCAL_REMOTE"), remoteRoot);

    // The apostrophe and the space test how the name is quoted in the generated bash script.
    const QString name = uniqueName("Disk's key");
    // The slashes around the root are dropped: the files turn up in remoteRoot/Encrypted, and
    // "Encrypted" further down means the same folder.
    const BackupJob j = job(QStringLiteral("qortestlocal"), name, QStringLiteral("/Encrypted/"));
    // Nothing exists under the encrypted root yet, which is the condition for making a new
    // password.
    QCOMPARE(BackupEncryptionSetup::ensureKey(j, rclone(), env), BackupEncryptionSetup::KeyOutcome::created);
    QVERIFY(BackupKeyReminder().names().endsWith(name));

    // A scheduled run: bash reads the password from the keyring through the runner block.
    // The runner gives the block its keyring call with a time limit and the
    // refusal for a keyring that does not answer.
    const QString script = QStringLiteral("set -u\nrefuse() { echo \"REFUSED: $1\"; exit 1; }\n"
                                          "keyring_tool() { timeout 20 secret-tool \"$@\"; }\n"
                                          "refuse_silent_keyring() { refuse \"no answer\"; }\n")
                           + BackupEncryption::runnerScriptSection(j, rclone())
                           + QStringLiteral("\nexec rclone copy \"$1\" \"$2\"\n");
    QProcess bash;
    // This environment defines the plain remote but not the crypt one. The runner block has to
    // supply those variables, and exec hands them on to rclone.
    bash.setProcessEnvironment(env);
    // With -c, the first word after the script becomes $0. So "runner" is $0, the source is $1 and
    // the destination is $2.
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("runner"), source, j.currentDestination()});
    QVERIFY(bash.waitForFinished(60000));
    // The refuse function prints to standard output, so an empty output also means that the block
    // refused nothing.
    QCOMPARE(bash.readAllStandardOutput(), QByteArray());
    QCOMPARE(bash.exitCode(), 0);

    // On disk only encrypted names exist.
    QStringList stored;
    // Folders are listed as well as files, because folder names must be encrypted too.
    QDirIterator it(remoteRoot + QStringLiteral("/Encrypted"), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        stored << it.next().mid(remoteRoot.size());
    // One file was copied, so the other two entries are the folders above it.
    QCOMPARE(stored.size(), 3);
    QVERIFY2(stored.filter(QRegularExpression(QStringLiteral("Photos|current|holiday"))).isEmpty(), qPrintable(stored.join(u',')));

    // An in-app run reads it back through the same crypt remote.
    const auto crypt = BackupCryptKeychain::cryptEnvironment(j, rclone());
    QVERIFY(crypt);
    for (auto c = crypt->begin(); c != crypt->end(); ++c)
        env.insert(c.key(), c.value());
    QCOMPARE(runRclone({QStringLiteral("cat"), j.currentDestination() + QStringLiteral("/holiday-note.txt")}, env),
             std::make_pair(0, QByteArray("sunny days\n")));

    // The password is reused; a second password for the now full folder is refused.
    QCOMPARE(BackupEncryptionSetup::ensureKey(j, rclone(), env), BackupEncryptionSetup::KeyOutcome::reused);
    const QString other = uniqueName("Other");
    // Same folder, but a name with no password. A new password couldn't read the files already
    // there, so the call must fail, and the count of 0 below shows that nothing was stored first.
    const auto refused = BackupEncryptionSetup::ensureKey(job(QStringLiteral("qortestlocal"), other, QStringLiteral("Encrypted")), rclone(), env);
    QCOMPARE(BackupEncryptionSetup::message(refused.error()),
             QStringLiteral("\u201CEncrypted\u201D already holds files but no encryption password exists for it. Refusing "
                            "to create a new password for a folder another password may have written."));
    QCOMPARE(os::Keychain::count(BackupCryptKeychain::service(), other), 0);

    // Without its password the runner block refuses before rclone starts.
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("refuse() { echo \"REFUSED: $1\"; exit 1; }\n")
                                            + BackupEncryption::runnerScriptSection(job(QStringLiteral("qortestlocal"), other, QStringLiteral("x")), rclone())});
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 1);
    QCOMPARE(bash.readAllStandardOutput(), QByteArray("REFUSED: encryption password missing from the keyring\n"));
}

void BackupModelKeychainTests::ensureKeyOverSftp()
{
    const QString served = m_home->file(QStringLiteral("sftp-root"));
    m_home->write(QStringLiteral("sftp-root/Full/file.bin"), "x");
    // Listening without naming a port lets the system choose a free one. The probe must be closed
    // before rclone can bind the same port.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    // With both channels merged, readAll below can show why the server didn't come up.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(rclone(), {QStringLiteral("serve"), QStringLiteral("sftp"), served, QStringLiteral("--addr"),
                            QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--user"), QStringLiteral("u"),
                            QStringLiteral("--pass"), QStringLiteral("p")});
    QVERIFY(server.waitForStarted());
    bool up = false;
    // A started process isn't yet a listening one, so poll the port. Each of the 100 rounds takes
    // at most about 200 ms, 100 to connect and 100 to pause, which limits the wait to some 20
    // seconds.
    for (int i = 0; i < 100 && !up; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        up = s.waitForConnected(100);
        if (!up)
            QTest::qWait(100);
    }
    QVERIFY2(up, server.readAll().constData());

    auto env = *BackupCredentialStore::rcloneEnvironment();
    // rclone expects passwords in remote definitions in its obscured form. The "-" makes it read
    // the password from standard input, which is the third argument here.
    const auto obscured = BackupCryptKeychain::runTool(rclone(), {QStringLiteral("obscure"), QStringLiteral("-")}, QStringLiteral("p"));
    env.insert(QStringLiteral("RCLONE_CONFIG_QORSFTP_TYPE"), QStringLiteral("sftp"));
    env.insert(QStringLiteral("RCLONE_CONFIG_QORSFTP_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("RCLONE_CONFIG_QORSFTP_PORT"), QString::number(port));
    env.insert(QStringLiteral("RCLONE_CONFIG_QORSFTP_USER"), QStringLiteral("u"));
    env.insert(QStringLiteral("RCLONE_CONFIG_QORSFTP_PASS"), *obscured);

    // The folder Full holds file.bin, written before the server started. The optional keeps a
    // definite yes or no apart from no answer.
    QCOMPARE(BackupEncryptionSetup::encryptedRootHoldsFiles(job(QStringLiteral("qorsftp"), QStringLiteral("k"), QStringLiteral("Full")), rclone(), env),
             std::optional<bool>(true));
    const QString name = uniqueName("Sftp");
    // The served folder has no New, and a missing folder counts as new.
    QCOMPARE(BackupEncryptionSetup::ensureKey(job(QStringLiteral("qorsftp"), name, QStringLiteral("/New/")), rclone(), env),
             BackupEncryptionSetup::KeyOutcome::created);
    QCOMPARE(os::Keychain::count(BackupCryptKeychain::service(), name), 1);

    // The environment and the port stay as they were, so the refusal below can come only from the
    // lost connection. The name is a new one because an existing password would be reused.
    server.terminate();
    server.waitForFinished(5000);
    // Nothing listens any more: rclone cannot tell, and no password is made.
    const QString unverified = uniqueName("Closed");
    const auto result = BackupEncryptionSetup::ensureKey(job(QStringLiteral("qorsftp"), unverified, QStringLiteral("New")), rclone(), env);
    QCOMPARE(BackupEncryptionSetup::message(result.error()),
             QStringLiteral("Couldn't confirm that \u201CNew\u201D is empty or new, so no encryption password was created. "
                            "Try again when the connection works."));
    QCOMPARE(os::Keychain::count(BackupCryptKeychain::service(), unverified), 0);
}

void BackupModelKeychainTests::secretsStayInTheKeyring()
{
    // A stand-in rclone that records every argument list it is given.
    const QString argsLog = m_home->file(QStringLiteral("standin-args.log"));
    // Each call appends one line, with "$*" joining its arguments. For obscure, the script reads
    // its input to the end and prints a fixed word. For lsf it exits with 3, rclone's code for a
    // directory that wasn't found, so the encrypted root looks new.
    const QString standIn = m_home->write(QStringLiteral("bin/rclone"),
                                          "#!/bin/bash\n"
                                          "printf '%s\\n' \"$*\" >> \"$STANDIN_ARGS\"\n"
                                          "case \"$1\" in\n"
                                          "  obscure) cat >/dev/null; echo OBSCUREDFORM ;;\n"
                                          "  lsf) exit 3 ;;\n"
                                          "esac\n");
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script reads this variable whenever it runs, so it stays set until the last call, made
    // by cryptEnvironment, is over.
    qputenv("STANDIN_ARGS", QFile::encodeName(argsLog));
    // Forces a new passphrase, so that the search below looks for a generated value and not for a
    // fixed one stored by an earlier test.
    QVERIFY(os::Keychain::remove(BackupCredentialStore::passphraseService(), BackupCredentialStore::passphraseAccount));

    const auto env = BackupCredentialStore::rcloneEnvironment();
    QVERIFY(env);
    const QString name = uniqueName("Leak check");
    const BackupJob j = job(QStringLiteral("remote"), name, QStringLiteral("Enc"));
    QCOMPARE(BackupEncryptionSetup::ensureKey(j, standIn, *env), BackupEncryptionSetup::KeyOutcome::created);
    const auto crypt = BackupCryptKeychain::cryptEnvironment(j, standIn);
    QVERIFY(crypt);
    // The variable holds what the tool printed, not the password from the keyring.
    QCOMPARE(crypt->value(QStringLiteral("RCLONE_CONFIG_QORBACKUPCRYPT_PASSWORD")), QStringLiteral("OBSCUREDFORM"));
    qunsetenv("STANDIN_ARGS");

    const QString passphrase = keyringValue(BackupCredentialStore::passphraseService(), BackupCredentialStore::passphraseAccount);
    const QString password = keyringValue(BackupCryptKeychain::service(), name);
    // keyringValue gives an empty string on failure, and every byte array contains the empty
    // string, so the search below would blame each file.
    QVERIFY(!passphrase.isEmpty() && !password.isEmpty());
    QFile log(argsLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray args = log.readAll();
    // ensureKey made the first call and cryptEnvironment the second; a further line would mean a
    // call this test doesn't expect.
    QCOMPARE(args.count('\n'), 2); // lsf, then obscure
    // The log of arguments is searched too, because a secret on a command line would appear there.
    QStringList files{argsLog};
    for (const QString& folder : {os::Paths::applicationSupport(), os::Paths::defaultsFolder(), os::Paths::logs(),
                                  os::Paths::temporary()}) {
        // Hidden files are included, since a secret in a dot file would be just as exposed.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    for (const QString& path : files) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY2(!bytes.contains(passphrase.toUtf8()) && !bytes.contains(password.toUtf8()), qPrintable(path));
    }
    // The script that is written out may say how to look the password up, but must not contain it.
    QVERIFY(!BackupEncryption::runnerScriptSection(j, standIn).contains(password));
}

void BackupModelKeychainTests::withoutItsModuleTheKeyringSaysWhy()
{
    // The keyring's library is opened with its module on the first call;
    // without the module every call fails, saying which part is missing,
    // and the callers pass that sentence on.
    QTemporaryDir empty;
    // With an empty folder as the only place to search, the module can't be found although it is
    // installed.
    os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
    // The guard restores the search folders even when a failing check returns early, which would
    // otherwise leave later keyring calls without the module.
    const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
    const QString sentence = QString::fromUtf8("The keyring isn\u2019t available: its part of Corvane, "
                                               "\u201clibcorvane-keyring.so\u201d, wasn\u2019t found. "
                                               "Reinstalling Corvane puts it back.");
    // All four calls must return this same error: its kind, its code 0 and the full sentence.
    const os::Keychain::Error missing{os::Keychain::Error::Kind::unavailable, 0, sentence};
    const QString service = QStringLiteral("corvane-test-probe");
    const QString account = uniqueName("missing");
    QCOMPARE(os::Keychain::count(service, account).error(), missing);
    QCOMPARE(os::Keychain::find(service, account).error(), missing);
    QCOMPARE(os::Keychain::remove(service, account).error(), missing);
    QCOMPARE(os::Keychain::add(service, account, QStringLiteral("label"), "secret").error(), missing);
    const auto passphrase = BackupCredentialStore::readConfigPassphrase();
    QVERIFY(!passphrase);
    // The callers may put words of their own around the sentence, so it is searched for rather
    // than compared as a whole.
    QVERIFY2(passphrase.error().message().contains(sentence), qPrintable(passphrase.error().message()));
    const auto exists = BackupCryptKeychain::passwordExists(QStringLiteral("Photos"));
    QVERIFY(!exists);
    QVERIFY2(exists.error().message().contains(sentence), qPrintable(exists.error().message()));
    // Nothing was added meanwhile, and the keyring is back once the module is.
    os::ModuleLoader::setSearchFoldersForTesting({});
    // A successful answer also shows that the earlier failure to load wasn't remembered; a count
    // of 0 shows that the refused add stored nothing.
    QCOMPARE(os::Keychain::count(service, account), 0);
}

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(BackupModelKeychainTests)
#include "BackupModelKeychainTests.moc"
