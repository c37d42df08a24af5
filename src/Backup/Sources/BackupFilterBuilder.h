#pragma once
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <optional>

struct BackupJob;

// The rule files a run hands to rclone: the job's skip list and, when only
// some subfolders are chosen, a filter file that lets rclone send them alone.
namespace BackupFilterBuilder {

struct Error {
    enum class Kind {
        noIncludedPaths,
        missingExcludeFile, // the shared list could not be created
        fileSystem,         // a folder or file could not be written; `detail` says which
    };
    Kind kind = Kind::fileSystem;
    QString detail;
    bool operator==(const Error&) const = default;
    QString message() const;
};

struct RuleFiles {
    QString skipListPath;
    std::optional<QString> filterPath; // none: the whole source folder
    bool operator==(const RuleFiles&) const = default;
};

// backup-filter-<id in upper case>.txt beside the skip lists. Touches no file.
QString filterFilePath(const QUuid& jobID);

// Where a list of chosen subfolders comes from. Names chosen in the folder
// picker are real folder names, spaces at either end included; only job files
// written by hand get spaces trimmed (they are typed, and a stray space would
// otherwise name a folder that isn't there).
enum class Origin { chosen, handWritten };

// Trimmed of "/" at both ends (and of spaces for hand-written lists), empty and
// repeated entries dropped, sorted by code point, and entries inside another dropped.
QStringList normalizedSubpaths(const QStringList& subpaths, Origin origin = Origin::chosen);
// A backslash before each of * ? [ ] { } and the backslash.
QString escapedGlob(const QString& text);
std::expected<QString, Error> filterText(const QStringList& includedSubpaths);

// The skip list a job uses, written (own list) or created (shared list) as needed.
std::expected<QString, Error> skipListPath(const QUuid& jobID, const QString& name,
                                           const std::optional<QStringList>& excludePatterns);
std::expected<RuleFiles, Error> prepareRuleFiles(const QUuid& jobID, const QString& name,
                                                 const std::optional<QStringList>& excludePatterns,
                                                 const QStringList& includedSubpaths);
std::expected<QString, Error> skipListPath(const BackupJob& job);
std::expected<RuleFiles, Error> prepareRuleFiles(const BackupJob& job);
// The same paths without writing anything.
RuleFiles ruleFilePaths(const QUuid& jobID, bool hasOwnList, bool hasSubpaths);
RuleFiles ruleFilePaths(const BackupJob& job);
// Deletes the job's filter file and own list; never fails.
void removeRuleFiles(const QUuid& jobID);

} // namespace BackupFilterBuilder
