/*
 * Builds the environment that lets rclone open its configuration file with a passphrase kept in
 * the keyring. rcloneEnvironment drives the rest: it copies the inherited variables, reads the
 * passphrase and, when there is none, takes the lock, looks again, stores a new one and reads it
 * back. An item that does not exist is an empty optional and a failed read is an error, so an
 * unreachable keyring does not lead to a new passphrase. Nothing is cached here; each call asks
 * the keyring again.
 */
#include "Backup/Model/BackupCredentialStore.h"

#include "BuildConfig.h"
#include "OS/Keychain.h"
#include "OS/Paths.h"

#include <QLockFile>

#include <random>

#include <sys/random.h>

namespace BackupCredentialStore {
namespace {

// A duplicate and a plain refusal both become unexpected; unavailable keeps its own kind because
// message() words it differently.
KeychainError fromKeychain(const os::Keychain::Error& e)
{
    using K = os::Keychain::Error::Kind;
    // A duplicate's count is no error code.
    return {e.kind == K::unavailable ? KeychainError::Kind::unavailable : KeychainError::Kind::unexpected,
            e.kind == K::duplicate ? 0 : e.code,
            e.kind == K::duplicate ? QStringLiteral("There is more than one item for the rclone configuration passphrase.")
                                   : e.detail};
}

QString rcloneQuoted(const QString& value)
{
    // Inner quotes are doubled before the outer ones are added, or the outer ones would be doubled
    // too: a"b becomes "a""b".
    QString inner = value;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace

QString KeychainError::message() const
{
    switch (kind) {
    case Kind::malformedData:
        return QStringLiteral("The keyring item of the rclone configuration passphrase holds no readable text.");
    case Kind::unavailable:
        return QStringLiteral("The keyring could not be reached") + (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')'))
               + QStringLiteral(", so rclone was not started.");
    case Kind::unexpected:
        return os::Keychain::refusalSentence(detail, status);
    }
    return {};
}

QString passphraseService()
{
    return QString::fromUtf8(build::bundleIdentifier) + QStringLiteral(".rclone");
}

QString configFilePath()
{
    return os::Paths::applicationSupport() + QStringLiteral("/rclone.conf");
}

std::expected<std::optional<QString>, KeychainError> readConfigPassphrase()
{
    const auto found = os::Keychain::find(passphraseService(), passphraseAccount);
    // There are three outcomes to keep apart: an error, no item (an empty optional, which lets
    // rcloneEnvironment create one), and a value.
    if (!found)
        return std::unexpected(fromKeychain(found.error()));
    if (!*found)
        return std::optional<QString>();
    const QByteArray& bytes = **found;
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 puts a replacement character where bytes are invalid, so encoding the text again
    // shows the damage: a lone FF comes back as EF BF BD. Such an item is reported, not passed to
    // rclone as a different passphrase.
    if (bytes.isEmpty() || text.toUtf8() != bytes)
        return std::unexpected(KeychainError{KeychainError::Kind::malformedData, 0, {}});
    return std::optional<QString>(text);
}

QString makeConfigPassphrase()
{
    unsigned char bytes[32];
    // A short read counts as a failure just like -1. The fallback then fills all 32 bytes again,
    // taking the low eight bits of a separate draw for each.
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        std::random_device device;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

// The removal's result is dropped because on the first run there is nothing to remove; the add
// alone decides the outcome.
std::expected<void, KeychainError> storeConfigPassphrase(const QString& passphrase)
{
    (void)os::Keychain::remove(passphraseService(), passphraseAccount);
    const auto added = os::Keychain::add(passphraseService(), passphraseAccount,
                                         QStringLiteral("Corvane rclone configuration passphrase"),
                                         passphrase.toUtf8());
    if (!added)
        return std::unexpected(fromKeychain(added.error()));
    return {};
}

QString passwordCommand()
{
    // Names the same service and account as readConfigPassphrase, so rclone's own look-up reaches
    // the same item. Change them together.
    return QStringLiteral("secret-tool lookup -- service ") + rcloneQuoted(passphraseService())
           + QStringLiteral(" account ") + rcloneQuoted(passphraseAccount);
}

std::unique_ptr<QLockFile> lockKeyringCreation()
{
    // The keyring belongs to the user, not to a data folder: the window, the
    // command line and scheduled runs find this lock from the uid whatever
    // their HOME or XDG variables say.
    auto lock = std::make_unique<QLockFile>(os::Paths::locks() + QStringLiteral("/keyring.lock"));
    // A lock held for more than 60 seconds counts as stale and can be taken over; a waiting
    // process gives up after 20. The lock ends with the returned pointer, so the caller must keep
    // it until the item is created.
    lock->setStaleLockTime(60000);
    if (!lock->tryLock(20000))
        return nullptr;
    return lock;
}

os::ProcessEnvironment inheritedEnvironment()
{
    os::ProcessEnvironment env = os::systemEnvironment();
    for (const QString& key : env.keys()) {
        if (key.startsWith(QLatin1String("RCLONE_")))
            env.remove(key);
    }
    return env;
}

std::expected<os::ProcessEnvironment, KeychainError> rcloneEnvironment()
{
    os::ProcessEnvironment env = inheritedEnvironment();
    auto passphrase = readConfigPassphrase();
    if (!passphrase)
        return std::unexpected(passphrase.error());
    if (!*passphrase) {
        // Taken only after the first read found nothing, so ordinary runs don't wait for it. It
        // lives to the end of this block and so covers the second look, the store and the
        // read-back.
        const auto lock = lockKeyringCreation();
        if (!lock)
            return std::unexpected(KeychainError{KeychainError::Kind::unexpected, 0,
                                                 QStringLiteral("Another Corvane process kept the keyring busy.")});
        // Another process may have made it while we waited for the lock.
        passphrase = readConfigPassphrase();
        if (!passphrase)
            return std::unexpected(passphrase.error());
        if (!*passphrase) {
            if (auto stored = storeConfigPassphrase(makeConfigPassphrase()); !stored)
                return std::unexpected(stored.error());
            // The value the keyring gives back is used, not the one just made, so this run has the
            // passphrase that later runs will read.
            passphrase = readConfigPassphrase();
            if (!passphrase)
                return std::unexpected(passphrase.error());
            if (!*passphrase)
                return std::unexpected(KeychainError{KeychainError::Kind::malformedData, 0, {}});
        }
    }
    // These go in after inheritedEnvironment has dropped every RCLONE_ name, so no inherited value
    // competes with them.
    env.insert(QStringLiteral("RCLONE_CONFIG_PASS"), **passphrase);
    env.insert(QStringLiteral("RCLONE_CONFIG"), configFilePath());
    env.insert(QStringLiteral("RCLONE_PASSWORD_COMMAND"), passwordCommand());
    return env;
}

} // namespace BackupCredentialStore
