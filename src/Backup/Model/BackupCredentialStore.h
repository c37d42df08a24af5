#pragma once
#include "OS/ChildProcess.h"
#include <QString>

#include <expected>
#include <memory>
#include <optional>

class QLockFile;

// The rclone configuration file and its passphrase, which lives only in the
// keyring and in the environment of the rclone processes we start.
namespace BackupCredentialStore {

struct KeychainError {
    enum class Kind {
        unexpected,    // the keyring refused the request; `status` is its code
        malformedData, // the item holds no readable text
        unavailable,   // no keyring could be reached
    };
    Kind kind = Kind::unexpected;
    int status = 0;
    QString detail; // the keyring's own words, for callers that show more

    bool operator==(const KeychainError&) const = default;
    QString message() const;
};

inline const QString passphraseAccount = QStringLiteral("config-passphrase");
// The keyring service of the passphrase: the bundle identifier + ".rclone".
QString passphraseService();

// <application support>/rclone.conf. No folder is created.
QString configFilePath();

std::expected<std::optional<QString>, KeychainError> readConfigPassphrase();
// 64 lower-case hexadecimal characters from 32 random bytes.
QString makeConfigPassphrase();
// Replaces any stored passphrase (delete, then add).
std::expected<void, KeychainError> storeConfigPassphrase(const QString& passphrase);

// What rclone runs to fetch the passphrase itself. rclone splits this text
// on spaces with double quotes grouping a value, so every value is
// double-quoted in that form.
QString passwordCommand();

// The whole environment of an rclone process: ours, plus RCLONE_CONFIG,
// RCLONE_CONFIG_PASS and RCLONE_PASSWORD_COMMAND. The first call on a
// computer makes and stores the passphrase, under a lock shared by every
// Corvane process, so two processes never end up with two passphrases.
std::expected<os::ProcessEnvironment, KeychainError> rcloneEnvironment();
// The user's environment without any RCLONE_* variable: a stray one (say
// RCLONE_DELETE_EXCLUDED or a crypt setting) would change what a sync deletes
// or how names are encrypted. Every rclone environment starts from this.
os::ProcessEnvironment inheritedEnvironment();

// The lock every Corvane process takes before creating a keyring item;
// null when it could not be taken within a few seconds.
std::unique_ptr<QLockFile> lockKeyringCreation();

} // namespace BackupCredentialStore
