/*
 * Turns a backup job into argument lists for rclone, and reads and makes small pieces of rclone
 * text. No process is started here: a job that can't be run comes back as a BuildError, which also
 * words the reason for the user. syncArguments and checkArguments both put the source at index 1
 * and the destination at index 2, and the list form of rootedLocally relies on that when it
 * rewrites a finished list for a local remote. A TransferTuning preset supplies the parallelism at
 * the end of the sync list. The RcloneText functions keep no state between calls.
 */
#include "Backup/Runs/RcloneArgumentBuilder.h"

#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Sources/BackupFilterBuilder.h"

// Flag and value are separate list items, as no shell splits them later. personalCloud gives
// "--transfers 4 --checkers 8 --tpslimit 10"; objectStorage has 0 as its limit, so "--tpslimit" is
// left out altogether.
QStringList TransferTuning::arguments() const
{
    QStringList out = {QStringLiteral("--transfers"), QString::number(transfers), QStringLiteral("--checkers"),
                       QString::number(checkers)};
    if (transactionsPerSecond > 0)
        out << QStringLiteral("--tpslimit") << QString::number(transactionsPerSecond);
    out << extraFlags;
    return out;
}

// The braces fill the members in their declared order: transfers, checkers, transactionsPerSecond,
// extraFlags. Reordering the struct would silently swap the first three, which are all int.
TransferTuning TransferTuning::personalCloud() { return {4, 8, 10, {}}; }
TransferTuning TransferTuning::objectStorage() { return {16, 32, 0, {}}; }
TransferTuning TransferTuning::ownServer() { return {4, 4, 0, {}}; }
TransferTuning TransferTuning::googleDrive()
{
    return {8,
            16,
            20,
            {QStringLiteral("--drive-pacer-min-sleep"), QStringLiteral("10ms"), QStringLiteral("--drive-pacer-burst"),
             QStringLiteral("200"), QStringLiteral("--drive-chunk-size"), QStringLiteral("64M")}};
}

// The identifier is tested before the look-up because the switch knows presets per kind of
// authentication, not per provider.
TransferTuning TransferTuning::forProvider(const QString& id)
{
    if (id == QLatin1String("google-drive"))
        return googleDrive();
    const BackupProvider* provider = BackupProvider::provider(id);
    if (!provider)
        return personalCloud();
    switch (provider->authentication) {
    case BackupProvider::Authentication::signIn: return personalCloud();
    case BackupProvider::Authentication::accessKey: return objectStorage();
    case BackupProvider::Authentication::serverCredentials: return ownServer();
    }
    // Reached when authentication holds a value without a case. With no default label, the
    // compiler can point out an enumerator that was added but not handled above.
    return personalCloud();
}

namespace RcloneArgumentBuilder {

// Each kind has its own case; a new one needs its sentence here, or the user gets the empty text
// at the end.
QString BuildError::message() const
{
    switch (kind) {
    case Kind::emptySourcePath: return QStringLiteral("Choose a folder to back up.");
    case Kind::sourceIsNotAbsolute: return QStringLiteral("The backup folder must be a full path.");
    case Kind::emptyRemoteName: return QStringLiteral("Choose where backups should go.");
    case Kind::remoteNameContainsColon: return QStringLiteral("That destination name isn't valid.");
    case Kind::emptyRemoteFolder: return QStringLiteral("Choose a folder in the destination.");
    case Kind::missingExcludeFile:
        return QStringLiteral(
            "The list of things to skip is missing. Backup stopped rather than uploading everything.");
    case Kind::noIncludedPaths:
        return QStringLiteral("No folders are selected, so the backup would send nothing. Choose at least one "
                              "folder, or back up the whole thing.");
    case Kind::emptyEncryptionKeyName:
        return QStringLiteral("This encrypted backup has no encryption password name.");
    case Kind::emptyEncryptionRoot:
        return QStringLiteral("This encrypted backup has no destination folder for its encrypted files.");
    }
    return {};
}

namespace {
// The unexpected value converts to either result type used below, so the same helper serves
// validateEncryption and syncArguments.
std::unexpected<BuildError> fail(BuildError::Kind kind) { return std::unexpected(BuildError{kind}); }
} // namespace

QString trimmedSource(const BackupJob& job) { return BackupText::trimBlanks(job.sourcePath); }

// A job without encryption passes at once. For an encrypted one the key name is tested before the
// root folder, so with both empty the key name is reported.
std::expected<void, BuildError> validateEncryption(const BackupJob& job)
{
    if (!job.encryption)
        return {};
    if (job.encryption->normalizedKeyName().isEmpty())
        return fail(BuildError::Kind::emptyEncryptionKeyName);
    if (job.encryption->normalizedRootFolder().isEmpty())
        return fail(BuildError::Kind::emptyEncryptionRoot);
    return {};
}

// The tests run in a fixed order and the first that fails decides the message, so a job with
// several gaps reports one at a time. No list is built until all of them have passed.
std::expected<QStringList, BuildError> syncArguments(const BackupJob& job, const QString& skipListFile,
                                                     const std::optional<QString>& filterFile,
                                                     const QString& versionStamp, const TransferTuning& tuning)
{
    const QString source = trimmedSource(job);
    if (source.isEmpty())
        return fail(BuildError::Kind::emptySourcePath);
    if (!source.startsWith(QLatin1Char('/')))
        return fail(BuildError::Kind::sourceIsNotAbsolute);
    const QString remote = BackupText::trimBlanks(job.remoteName);
    if (remote.isEmpty())
        return fail(BuildError::Kind::emptyRemoteName);
    // rclone ends the remote's name at the first colon: "a:b" would be read as the remote "a" with
    // a path beginning "b".
    if (remote.contains(QLatin1Char(':')))
        return fail(BuildError::Kind::remoteNameContainsColon);
    if (BackupText::trimFolder(job.remoteFolder).isEmpty())
        return fail(BuildError::Kind::emptyRemoteFolder);
    const QString skipList = BackupText::trimBlanks(skipListFile);
    if (skipList.isEmpty())
        return fail(BuildError::Kind::missingExcludeFile);
    if (auto valid = validateEncryption(job); !valid)
        return std::unexpected(valid.error());
    const QString filter = BackupText::trimBlanks(filterFile.value_or(QString()));
    const bool chosen = !job.includedSubpaths.isEmpty();
    // Chosen subpaths need both a filter file and at least one entry left after normalizing.
    // Without this test a choice that comes to nothing would reach rclone as if it were a real
    // one.
    if (chosen && (filter.isEmpty() || BackupFilterBuilder::normalizedSubpaths(job.includedSubpaths).isEmpty()))
        return fail(BuildError::Kind::noIncludedPaths);

    QStringList out = {QStringLiteral("sync"), source, job.currentDestination(), QStringLiteral("--exclude-from"),
                       skipList};
    // A filter file passed for a job without chosen subpaths is ignored, and the whole source is
    // synced.
    if (chosen)
        out << QStringLiteral("--filter-from") << filter;
    // rclone moves files it would overwrite or delete into this folder, and the stamp keeps the
    // runs apart. The path must come right after its flag, since rootedLocally finds it by looking
    // at the item before it.
    out << QStringLiteral("--backup-dir") << job.versionsDestination() + QLatin1Char('/') + versionStamp;
    // A drive destination that fills up: rclone 1.60 leaves a file it could
    // not reserve room for empty under its final name, and the next attempt
    // would file that as an earlier version. Unreserved, a write that fails
    // is removed.
    out << QStringLiteral("--links") << QStringLiteral("--create-empty-src-dirs=false")
        << QStringLiteral("--local-no-preallocate") << QStringLiteral("--fast-list")
        // One attempt: the caller makes the next after checking the source,
        // which rclone's own retries would list again whatever it had become.
        << QStringLiteral("--retries") << QStringLiteral("1")
        << QStringLiteral("--low-level-retries") << QStringLiteral("10") << QStringLiteral("--timeout")
        << QStringLiteral("5m") << QStringLiteral("--contimeout") << QStringLiteral("1m")
        << QStringLiteral("--use-json-log")
        << QStringLiteral("--stats") << QStringLiteral("1s") << QStringLiteral("--log-level")
        << QStringLiteral("INFO");
    out << tuning.arguments();
    return out;
}

// An encrypted job needs cryptcheck, because a crypt remote offers no checksums for a plain check
// to compare. Of the sync's tests, encryption is the one repeated here.
std::expected<QStringList, BuildError> checkArguments(const BackupJob& job, const QString& skipListFile,
                                                      const std::optional<QString>& filterFile)
{
    if (auto valid = validateEncryption(job); !valid)
        return std::unexpected(valid.error());
    // The same trimmed source as the sync: checking the path as stored, spaces
    // and all, would compare a folder that does not exist.
    QStringList out = {job.encryption ? QStringLiteral("cryptcheck") : QStringLiteral("check"), trimmedSource(job),
                       job.currentDestination(), QStringLiteral("--exclude-from"), skipListFile};
    // The filter has to match the one the sync used; otherwise files left out on purpose would be
    // reported as missing from the destination.
    const QString filter = BackupText::trimBlanks(filterFile.value_or(QString()));
    if (!job.includedSubpaths.isEmpty() && !filter.isEmpty())
        out << QStringLiteral("--filter-from") << filter;
    // Differences are logged as errors, so they still appear at this level while the informational
    // lines of a sync stay out.
    out << QStringLiteral("--fast-list") << QStringLiteral("--log-level") << QStringLiteral("NOTICE");
    return out;
}

// A remote folder that trims to "media/stick/Backups" gives "/media/stick/Backups/current". The
// encrypted folder gets the leading slash but no "/current".
QString localDestinationFolder(const BackupJob& job)
{
    if (job.encryption)
        return QLatin1Char('/') + job.encryption->normalizedRootFolder();
    return QLatin1Char('/') + BackupText::trimFolder(job.remoteFolder) + QStringLiteral("/current");
}

// With the remote "stick", "stick:media/a" becomes "stick:/media/a". "stick:/media/a" and
// "other:media/a" come back as they are, so a second pass changes nothing.
QString rootedLocally(const QString& destination, const QString& remoteName)
{
    const QString prefix = remoteName + QLatin1Char(':');
    if (remoteName.isEmpty() || !destination.startsWith(prefix) || destination.mid(prefix.size()).startsWith(u'/'))
        return destination;
    return prefix + QLatin1Char('/') + destination.mid(prefix.size());
}

QStringList rootedLocally(const QStringList& arguments, const BackupJob& job)
{
    // An encrypted job names its crypt remote here; the crypt's own remote
    // is rooted where it is defined.
    if (job.encryption)
        return arguments;
    QStringList out = arguments;
    const QString remote = BackupText::trimBlanks(job.remoteName);
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Index 2 is the destination in both argument lists; the versions folder is the item after
        // "--backup-dir", which a check list doesn't have. The test i > 0 keeps at() from being
        // asked for index -1.
        const bool destination = i == 2 || (i > 0 && out.at(i - 1) == QLatin1String("--backup-dir"));
        if (destination)
            out[i] = rootedLocally(out.at(i), remote);
    }
    return out;
}

} // namespace RcloneArgumentBuilder

namespace RcloneText {

namespace {
// "My Disk (2)" is first mapped to "my-disk--2-"; splitting without empty parts and joining again
// gives "my-disk-2". Text without a usable character gives an empty string.
QString slug(const QString& text)
{
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-_");
    QString mapped;
    for (const QChar c : text.toLower()) {
        // A character outside the plain alphabet (surrogate halves included) becomes a separator.
        mapped += allowed.contains(c) ? c : QLatin1Char('-');
    }
    return mapped.split(QLatin1Char('-'), Qt::SkipEmptyParts).join(QLatin1Char('-'));
}
} // namespace

QString uniqueRemoteName(const QString& providerID, const QString& accountLabel,
                         const std::vector<BackupConnection>& saved, const QStringList& listed)
{
    // A saved match wins even when its name is listed, so connecting the same account again keeps
    // its remote name.
    for (const BackupConnection& connection : saved) {
        if (connection.providerID == providerID && connection.accountLabel == accountLabel)
            return connection.remoteName;
    }
    QString base = slug(QStringLiteral("qor-") + providerID);
    if (base.isEmpty())
        base = QStringLiteral("qor-remote");
    const QString labelSlug = slug(accountLabel);
    const QString candidate = labelSlug.isEmpty() ? base : base + QLatin1Char('-') + labelSlug;
    if (!listed.contains(candidate))
        return candidate;
    // For "google-drive" with the label "Work" the candidate is "qor-google-drive-work"; if that
    // is listed, "qor-google-drive-work-2" is tried next. The loop ends because the list is
    // finite.
    for (int counter = 2;; ++counter) {
        const QString next = candidate + QLatin1Char('-') + QString::number(counter);
        if (!listed.contains(next))
            return next;
    }
}

// Only lines ending in a colon count, so "stick:" gives "stick" while notices without one are
// dropped. A lone ":" is skipped, as it would give an empty name.
QStringList nonEmptyTrimmedLines(const QString& text)
{
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.size() > 1 && line.endsWith(QLatin1Char(':')))
            out.append(line.chopped(1));
    }
    return out;
}

// The colon belongs to the prefix, so a search for "dest" doesn't stop at "dest2: local". Trimming
// removes the padding before the type.
std::optional<QString> remoteType(const QString& listing, const QString& remoteName)
{
    const QString prefix = remoteName + QLatin1Char(':');
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return std::nullopt;
}

// rclone prints instructions around the token, so the first line in braces that mentions
// "access_token" is taken. The JSON itself isn't parsed here.
std::optional<QString> tokenJSONLine(const QString& text)
{
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.startsWith(QLatin1Char('{')) && line.endsWith(QLatin1Char('}'))
            && line.contains(QLatin1String("access_token")))
            return line;
    }
    return std::nullopt;
}

} // namespace RcloneText
