/*
 * Checks one job against a list of jobs and reports the first clash found. The job must first
 * yield valid rclone arguments; then its destination, its password and its own earlier entry in
 * the list are compared in that order. Folder comparisons go through trimmed, lower-cased keys, so
 * spellings that differ only in case count as the same folder.
 */
#include "Backup/Runs/BackupJobConflict.h"

#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"

namespace BackupCommandLine {

namespace {

QString encryptedRootKey(const BackupJob& job)
{
    return job.encryption ? BackupText::trimFolder(job.encryption->rootFolder).toLower() : QString();
}

QString folderKey(const BackupJob& job)
{
    return BackupText::trimFolder(job.remoteFolder).toLower();
}

bool inside(const QString& inner, const QString& outer)
{
    // The added slash keeps siblings apart: "photos/2024" is inside "photos", but "photos2" is
    // not. Equal folders are not inside each other either.
    return inner.startsWith(outer + QLatin1Char('/'));
}

} // namespace

std::optional<BackupJob> nestedDestination(const BackupJob& job, const std::vector<BackupJob>& jobs)
{
    const QString root = encryptedRootKey(job);
    const QString folder = folderKey(job);
    for (const BackupJob& other : jobs) {
        // Skipping the job's own id lets an edited job be checked against a list that still holds
        // its earlier entry.
        if (other.id == job.id || other.remoteName != job.remoteName || encryptedRootKey(other) != root)
            continue;
        const QString otherFolder = folderKey(other);
        // Tested both ways, since either job may be the outer one.
        if (inside(folder, otherFolder) || inside(otherFolder, folder))
            return other;
    }
    return std::nullopt;
}

std::expected<void, Failure> conflict(const BackupJob& job, const std::vector<BackupJob>& jobs)
{
    const std::optional<QString> filter = job.includedSubpaths.isEmpty() ? std::nullopt
                                                                         : std::optional<QString>(QStringLiteral("/dev/null"));
    // Only the error matters here; the built arguments are dropped, so placeholder paths and a
    // dummy stamp are enough.
    if (const auto built = RcloneArgumentBuilder::syncArguments(job, QStringLiteral("/dev/null"), filter,
                                                                QStringLiteral("00000000-000000"),
                                                                TransferTuning::personalCloud());
        !built)
        return std::unexpected(Failure::other(built.error().message()));
    if (const auto other = job.destinationConflict(jobs))
        return std::unexpected(Failure {Failure::Kind::collision, other->name});
    if (const auto other = nestedDestination(job, jobs)) {
        // One job's mirror would hold the other's folder: its runs would delete
        // the other's files as strays, and the other's would upload into it.
        return std::unexpected(Failure::other(QStringLiteral("This job's destination folder would lie inside the "
                                                             "one of \u201C")
                                              + other->name
                                              + QStringLiteral("\u201D, or hold it \u2014 the two would erase each "
                                                               "other's files.")));
    }
    if (const auto other = job.passwordConflict(jobs))
        return std::unexpected(Failure {Failure::Kind::keyConflict, other->name});
    for (const BackupJob& saved : jobs) {
        if (saved.id != job.id)
            continue;
        // The first comparison guards the dereferences: past it, both jobs have encryption or
        // neither does. Names are compared exactly, so changing only the case of the root folder
        // counts as a change.
        const bool changed = saved.encryption.has_value() != job.encryption.has_value()
                             || (saved.encryption && (saved.encryption->keyName != job.encryption->keyName
                                                      || saved.encryption->rootFolder != job.encryption->rootFolder));
        if (changed)
            return std::unexpected(Failure {Failure::Kind::encryptionChanged, {}});
        break;
    }
    return {};
}

} // namespace BackupCommandLine
