/*
 * Creates encryption passwords in the keyring and turns a stored one into the variables rclone's
 * crypt remote needs. createPassword checks and adds under the lock borrowed from
 * BackupCredentialStore, while cryptEnvironment finds the password, has rclone obscure it through
 * runTool, and leaves the variable names to BackupEncryption. Names are trimmed of blanks on both
 * paths, so a password is found under the name it was created with. Failures travel up as
 * KeychainError values, and message() turns them into sentences for the user.
 */
#include "Backup/Model/BackupCryptKeychain.h"

#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupEncryption.h"
#include "Backup/Model/BackupJob.h"
#include "BuildConfig.h"
#include "OS/Keychain.h"

#include <QFileInfo>
#include <QLockFile>
#include "OS/ChildProcess.h"

#include <sys/random.h>

namespace BackupCryptKeychain {
namespace {

// What the payload means depends on the kind: for a duplicate it is the password name, which
// message() puts in quotes, and otherwise it is the keyring's own words.
KeychainError fromKeychain(const os::Keychain::Error& e, const QString& name)
{
    switch (e.kind) {
    case os::Keychain::Error::Kind::unavailable: return {KeychainError::Kind::unavailable, e.detail, e.code};
    case os::Keychain::Error::Kind::duplicate: return {KeychainError::Kind::duplicate, name, e.code};
    case os::Keychain::Error::Kind::failed: break;
    }
    return {KeychainError::Kind::unexpected, e.detail, e.code};
}

const QString kQuoteOpen = QStringLiteral("\u201C");
const QString kQuoteClose = QStringLiteral("\u201D");

} // namespace

QString KeychainError::message() const
{
    switch (kind) {
    case Kind::alreadyExists:
        return QStringLiteral("An encryption password named ") + kQuoteOpen + payload + kQuoteClose
               + QStringLiteral(" is already in the keyring. It was left untouched \u2014 replacing it would make the "
                                "existing backup unreadable.");
    case Kind::notFound:
        return QStringLiteral("No encryption password named ") + kQuoteOpen + payload + kQuoteClose
               + QStringLiteral(" is in the keyring.");
    case Kind::unexpected: return os::Keychain::refusalSentence(payload, status);
    case Kind::toolFailed: return payload;
    case Kind::emptyName: return QStringLiteral("The encryption password needs a name.");
    case Kind::randomFailed:
        return QStringLiteral("This computer could not generate a secure random password, so none was created.");
    case Kind::duplicate:
        return QStringLiteral("The keyring holds more than one encryption password named ") + kQuoteOpen + payload
               + kQuoteClose
               + QStringLiteral(", so Corvane can't tell which one the backup uses. Nothing was changed \u2014 keep "
                                "the right one in Passwords and Keys and remove the others.");
    case Kind::unavailable:
        return QStringLiteral("The keyring could not be reached") + (payload.isEmpty() ? QString() : QStringLiteral(" (") + payload + QLatin1Char(')'))
               + QStringLiteral(", so no encryption password was read or made.");
    }
    return {};
}

QString service()
{
    return QString::fromUtf8(build::bundleIdentifier) + QStringLiteral(".backup-crypt");
}

std::expected<bool, KeychainError> passwordExists(const QString& name)
{
    const QString trimmed = BackupText::trimBlanks(name);
    if (trimmed.isEmpty())
        return std::unexpected(KeychainError{KeychainError::Kind::emptyName, {}, 0});
    // Counting instead of finding is what brings out duplicates: 0 gives false, 1 gives true, and
    // 3 gives a duplicate error with 3 as its status.
    const auto n = os::Keychain::count(service(), trimmed);
    if (!n)
        return std::unexpected(fromKeychain(n.error(), trimmed));
    if (*n > 1)
        return std::unexpected(KeychainError{KeychainError::Kind::duplicate, trimmed, *n});
    return *n == 1;
}

std::expected<QString, KeychainError> makeRandomPassword()
{
    char bytes[32];
    // Unlike makeConfigPassphrase there is no second source of randomness: an error or a short
    // read means no password is made at all.
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return std::unexpected(KeychainError{KeychainError::Kind::randomFailed, {}, 0});
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters; the single
    // padding sign is left off. The alphabet has no blanks, so the trimming in cryptEnvironment
    // cannot alter the password.
    return QString::fromLatin1(QByteArray(bytes, sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::expected<void, KeychainError> createPassword(const QString& name, const QString& comment)
{
    const QString trimmed = BackupText::trimBlanks(name);
    // An empty name is turned away before the lock is taken, so this mistake is reported without
    // waiting for another process.
    if (trimmed.isEmpty())
        return std::unexpected(KeychainError{KeychainError::Kind::emptyName, {}, 0});
    // The lock makes "look, then add" one step for every Corvane process, so
    // two of them never add two different passwords under one name.
    const auto lock = BackupCredentialStore::lockKeyringCreation();
    if (!lock)
        return std::unexpected(
            KeychainError{KeychainError::Kind::unexpected, QStringLiteral("Another Corvane process kept the keyring busy."), 0});
    // Must come after the lock. An existing password is an error here, not a success, because the
    // backup made with it can be read with that password alone.
    const auto exists = passwordExists(trimmed);
    if (!exists)
        return std::unexpected(exists.error());
    if (*exists)
        return std::unexpected(KeychainError{KeychainError::Kind::alreadyExists, trimmed, 0});
    const auto password = makeRandomPassword();
    if (!password)
        return std::unexpected(password.error());
    // The runner script's comment names the keyring item by this same wording, so a change here
    // belongs in BackupEncryption::runnerScriptSection too.
    const QString label = trimmed + QStringLiteral(" \u2014 encryption password");
    const os::Keychain::Attributes extra = {
        {QStringLiteral("description"), QStringLiteral("Corvane backup encryption password")},
        {QStringLiteral("comment"), comment},
    };
    const auto added = os::Keychain::add(service(), trimmed, label, password->toUtf8(), extra);
    if (!added)
        return std::unexpected(fromKeychain(added.error(), trimmed));
    return {};
}

// Blocks until the program ends or its time limit passes, so a caller may wait up to a minute. A
// missing `input` leaves the child's standard input setting as it was.
std::expected<QString, KeychainError> runTool(const QString& program, const QStringList& arguments,
                                              const std::optional<QString>& input)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    if (input)
        spec.standardInput = input->toUtf8();
    spec.timeLimitMs = 60000;
    // At the time limit the program is killed at once, with no gentler signal first.
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    const QString toolName = QFileInfo(program).fileName();
    const os::ChildResult process = os::ChildProcess::run(spec);
    // The order matters for the wording: a program that did not start and one that ran out of time
    // each get their own sentence before the exit status is looked at.
    if (!process.started)
        return std::unexpected(KeychainError{KeychainError::Kind::toolFailed, process.startError, 0});
    if (process.timedOut)
        return std::unexpected(KeychainError{KeychainError::Kind::toolFailed,
                                             toolName + QStringLiteral(" did not finish in time."), 0});
    const int status = process.status();
    if (status != 0)
        return std::unexpected(
            KeychainError{KeychainError::Kind::toolFailed, toolName + QStringLiteral(" failed (%1).").arg(status), status});
    return QString::fromUtf8(process.standardOutput).trimmed();
}

std::expected<QMap<QString, QString>, KeychainError> cryptEnvironment(const BackupJob& job, const QString& rclonePath)
{
    if (!job.encryption)
        return QMap<QString, QString>();
    // Trimmed as in createPassword, so a job that says " Photos " finds the item made as "Photos".
    const QString name = job.encryption->normalizedKeyName();
    if (name.isEmpty())
        return std::unexpected(KeychainError{KeychainError::Kind::emptyName, {}, 0});
    const auto found = os::Keychain::find(service(), name);
    if (!found)
        return std::unexpected(fromKeychain(found.error(), name));
    // An item holding nothing but whitespace counts as missing, since there would be no password
    // left to encrypt with.
    if (!*found || (*found)->trimmed().isEmpty())
        return std::unexpected(KeychainError{KeychainError::Kind::notFound, name, 0});
    // The dash makes rclone read the password from standard input, which keeps it out of the
    // argument list that other processes can see.
    const auto obscured = runTool(rclonePath, {QStringLiteral("obscure"), QStringLiteral("-")},
                                  QString::fromUtf8((*found)->trimmed()));
    if (!obscured)
        return std::unexpected(obscured.error());
    // A zero exit with no output still stops the run here, before an empty password could reach
    // the crypt settings.
    if (obscured->isEmpty())
        return std::unexpected(KeychainError{
            KeychainError::Kind::toolFailed,
            QStringLiteral("Couldn't prepare the encryption password, so the backup was not started."), 0});
    return BackupEncryption::cryptEnvironment(job, *obscured);
}

} // namespace BackupCryptKeychain
