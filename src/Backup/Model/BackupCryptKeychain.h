#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

struct BackupJob;

// Encryption passwords in the keyring: one item per password name. Items are
// never replaced or deleted here; an existing one is reused as it is.
namespace BackupCryptKeychain {

struct KeychainError {
    enum class Kind {
        alreadyExists,
        notFound,
        unexpected,
        toolFailed,
        emptyName,
        randomFailed,
        duplicate,   // several items carry the same name
        unavailable, // no keyring could be reached
    };
    Kind kind = Kind::unexpected;
    QString payload; // the password name, the tool message, or the keyring's words
    int status = 0;

    bool operator==(const KeychainError&) const = default;
    QString message() const;
};

// The bundle identifier + ".backup-crypt"; runner scripts carry the same text.
QString service();

std::expected<bool, KeychainError> passwordExists(const QString& name);
// Makes a new password under the trimmed name; never replaces one. The check
// and the creation run under the keyring lock shared by all Corvane processes.
std::expected<void, KeychainError> createPassword(const QString& name, const QString& comment);
// The crypt remote's variables for an in-app run; empty for an unencrypted job.
std::expected<QMap<QString, QString>, KeychainError> cryptEnvironment(const BackupJob& job,
                                                                      const QString& rclonePath);

// 43 characters of the URL-safe Base64 alphabet from 32 random bytes.
std::expected<QString, KeychainError> makeRandomPassword();
// Runs a program (standard error discarded), optionally feeding `input`;
// returns its trimmed output, or toolFailed on a non-zero exit.
std::expected<QString, KeychainError> runTool(const QString& program, const QStringList& arguments,
                                              const std::optional<QString>& input);

} // namespace BackupCryptKeychain
