#pragma once
#include "Backup/Model/BackupCryptKeychain.h"

#include "OS/ChildProcess.h"
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <variant>

struct BackupJob;

// Makes sure an encrypted job has its password: an existing one is reused;
// a new one is made only after rclone showed that the job's encrypted folder
// is empty or does not exist, so a folder never gets a second password.
namespace BackupEncryptionSetup {

enum class KeyOutcome { notEncrypted, reused, created };

struct Failure {
    enum class Kind { rootNotEmpty, rootUnverified, needsJob };
    Kind kind = Kind::rootUnverified;
    QString payload; // the normalised root folder, or the password name

    bool operator==(const Failure&) const = default;
    QString message() const;
};

using Error = std::variant<Failure, BackupCryptKeychain::KeychainError>;
QString message(const Error& error);

// The steps ensureKey depends on; tests may replace them.
struct Steps {
    std::function<std::expected<bool, BackupCryptKeychain::KeychainError>(const QString&)> passwordExists;
    std::function<std::expected<void, BackupCryptKeychain::KeychainError>(const QString&, const QString&)> createPassword;
    std::function<std::optional<bool>(const BackupJob&, const QString&, const os::ProcessEnvironment&)> rootHoldsFiles;
    std::function<void(const QString&)> remember;
};
// The keyring, rclone and the reminder list on the application's defaults,
// written before ensureKey returns; a list that could not be written is
// told on standard error. The window puts the name on the list in the
// background instead (BackupKeyReminder::rememberSoon).
Steps defaultSteps();

std::expected<KeyOutcome, Error> ensureKey(const BackupJob& job, const QString& rclonePath,
                                           const os::ProcessEnvironment& environment,
                                           const Steps& steps = defaultSteps());

// True when the encrypted root holds an entry, false when it is empty or
// missing (and for an unencrypted job), nothing when rclone could not tell.
std::optional<bool> encryptedRootHoldsFiles(const BackupJob& job, const QString& rclonePath,
                                            const os::ProcessEnvironment& environment);

struct ToolResult {
    int status = 0;
    QString output; // untrimmed
};
// Runs a program with exactly this environment; standard error is discarded.
// The error is the reason it could not be started.
std::expected<ToolResult, QString> runTool(const QString& program, const QStringList& arguments,
                                           const os::ProcessEnvironment& environment);

} // namespace BackupEncryptionSetup
