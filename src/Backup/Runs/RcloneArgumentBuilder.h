#pragma once
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <vector>

struct BackupJob;
struct BackupConnection;

// The parallelism and provider flags added to every sync.
struct TransferTuning {
    int transfers = 4;
    int checkers = 8;
    int transactionsPerSecond = 0; // 0 or less: no limit, no flag
    QStringList extraFlags;

    bool operator==(const TransferTuning&) const = default;

    QStringList arguments() const;

    static TransferTuning personalCloud();
    static TransferTuning objectStorage();
    static TransferTuning ownServer();
    static TransferTuning googleDrive();
    // The preset for a provider identifier; unknown ones get personalCloud.
    static TransferTuning forProvider(const QString& id);
};

// The one place that turns a job into rclone's sync and check arguments.
namespace RcloneArgumentBuilder {

struct BuildError {
    enum class Kind {
        emptySourcePath,
        sourceIsNotAbsolute,
        emptyRemoteName,
        remoteNameContainsColon,
        emptyRemoteFolder,
        missingExcludeFile,
        noIncludedPaths,
        emptyEncryptionKeyName,
        emptyEncryptionRoot,
    };
    Kind kind;

    bool operator==(const BuildError&) const = default;
    QString message() const;
};

// The job's source path trimmed of spaces and tabs: the folder every run and
// check works on.
QString trimmedSource(const BackupJob& job);

// rclone makes one attempt per run of it; the runner and the in-app run
// make up to this many, checking the source before each, with this pause
// between two.
constexpr int attempts = 3;
constexpr int attemptWaitSeconds = 30;

std::expected<QStringList, BuildError> syncArguments(const BackupJob& job, const QString& skipListFile,
                                                     const std::optional<QString>& filterFile,
                                                     const QString& versionStamp, const TransferTuning& tuning);
std::expected<QStringList, BuildError> checkArguments(const BackupJob& job, const QString& skipListFile,
                                                      const std::optional<QString>& filterFile);
std::expected<void, BuildError> validateEncryption(const BackupJob& job);

// The folder a job's files are written to on this computer when its remote
// is a local one: the mirror's folder, or the encrypted folder of an
// encrypted job. Always absolute.
QString localDestinationFolder(const BackupJob& job);
// A destination of a local remote ("stick:media/stick/Backups") as the path
// the user chose ("stick:/media/stick/Backups"): rclone would read the
// folder without its slash from its working folder. Other text unchanged.
QString rootedLocally(const QString& destination, const QString& remoteName);
// The sync or check arguments with the job's destinations so rooted, for a
// job whose remote is a local one.
QStringList rootedLocally(const QStringList& arguments, const BackupJob& job);
// Tells rclone that a local destination ignores letter case: it then leaves
// out one of two names that differ only in capitals (and says which)
// instead of writing one over the other.
inline QString destinationIgnoresCaseFlag() { return QStringLiteral("--local-case-insensitive"); }

} // namespace RcloneArgumentBuilder

// Small readers and makers of rclone text used when connecting accounts.
namespace RcloneText {
// The remote name for a new connection: the saved one of the same provider
// and label, else "qor-<provider>[-<label>]" made unique among `listed`.
QString uniqueRemoteName(const QString& providerID, const QString& accountLabel,
                         const std::vector<BackupConnection>& saved, const QStringList& listed);
// The remote names of `rclone listremotes` output, in order.
QStringList nonEmptyTrimmedLines(const QString& text);
// The type of a remote in `rclone listremotes --long` output ("dest: local").
std::optional<QString> remoteType(const QString& listing, const QString& remoteName);
// The token line of `rclone authorize` output, if any.
std::optional<QString> tokenJSONLine(const QString& text);
} // namespace RcloneText
