#pragma once
#include "OS/RawEnum.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// The system archive program a command runs.
enum class ArchiveTool { zip, unzip, tar, gzip };

template <>
struct os::RawEnum<ArchiveTool> {
    static constexpr std::pair<ArchiveTool, std::string_view> table[] = {{ArchiveTool::zip, "/usr/bin/zip"},
                                                                         {ArchiveTool::unzip, "/usr/bin/unzip"},
                                                                         {ArchiveTool::tar, "/usr/bin/tar"},
                                                                         {ArchiveTool::gzip, "/usr/bin/gzip"}};
};

// The kind of an archive, chosen for a new one or recognised from a name.
enum class ArchiveFormat { zip, tar, tarGZ, gzip };

template <>
struct os::RawEnum<ArchiveFormat> {
    static constexpr std::pair<ArchiveFormat, std::string_view> table[] = {{ArchiveFormat::zip, "zip"},
                                                                           {ArchiveFormat::tar, "tar"},
                                                                           {ArchiveFormat::tarGZ, "tarGZ"},
                                                                           {ArchiveFormat::gzip, "gzip"}};
};

namespace ArchiveFormats {
QList<ArchiveFormat> allCases();
// From the file name's suffix alone, in any letter case.
std::optional<ArchiveFormat> detect(const QString& path);
// What can be made from that many inputs: gzip holds exactly one file.
QList<ArchiveFormat> available(qsizetype inputCount);
// The extension of a suggested name ("tar.gz" for tarGZ).
QString fileExtension(ArchiveFormat format);
} // namespace ArchiveFormats

// One run of one archive program. Paths are absolute, one argument each.
struct ArchiveCommand {
    ArchiveTool tool = ArchiveTool::zip;
    QStringList arguments;
    std::optional<QString> workingDirectory;
    std::optional<QString> stdoutToFile;

    bool operator==(const ArchiveCommand&) const = default;

    static ArchiveCommand create(const QStringList& inputs, ArchiveFormat format, const QString& output);
    static ArchiveCommand extract(const QString& archive, ArchiveFormat format, const QString& destination);
    static ArchiveCommand list(const QString& archive, ArchiveFormat format);
};

// One member of an archive as its listing shows it.
struct ArchiveEntry {
    QString path;
    std::optional<qint64> sizeBytes;
    bool isDirectory = false;

    bool operator==(const ArchiveEntry&) const = default;
};

// What a listing found: the first entries (up to a limit) and how many there
// are in all, so a cut listing can say so.
struct ArchiveListing {
    QList<ArchiveEntry> entries;
    qsizetype totalEntries = 0;
    qsizetype totalFiles = 0; // entries that are not folders

    bool isCut() const { return totalEntries > entries.size(); }
    bool operator==(const ArchiveListing&) const = default;
};

struct ArchiveServiceError {
    enum class Kind {
        toolFailed,         // detail: the tool's standard error (else its output)
        cannotLaunch,       // detail: the tool's path
        emptyInputs,
        unsupportedArchive,
        outputExists,       // detail: the archive's name
        outputIsInput,      // detail: the archive's name
        unsafeEntry,        // detail: the member's name
        entryUnderLink,     // a member below a link member; detail: the member, a line feed, the link
        unreadableArchive,  // the archive program could not list it; detail: the archive's name
        cancelled,          // detail: the folder holding what was extracted, if any
        extractionFailed,   // the tool failed and what it made was removed; detail: its error text
        extractionFailedPartly, // as above, but the folder stayed; detail: the folder, a line feed, the error text
        fileSystem,         // detail: the system's sentence
        refusedByDrive,     // nothing extracted; detail: the member, a line feed, the drive's limit
        writeFailed,        // what was written was removed; detail: why, as a sentence
    };
    Kind kind = Kind::toolFailed;
    QString detail;

    bool operator==(const ArchiveServiceError&) const = default;
};

// Lets another thread stop a running archive program.
class ArchiveCancelToken {
public:
    ArchiveCancelToken();
    ~ArchiveCancelToken();
    void cancel();
    bool isCancelled() const;

private:
    friend struct ArchiveRunAccess;
    struct State;
    std::unique_ptr<State> m_state;
};

// The workspace's one entry to the archive programs. The programs are run
// and cancelled by ArchiveToolRunner, their listings are read by
// ArchiveListingParser, and member names are fitted to the drive by
// ArchiveNamePlan.
// Everything here blocks: call it from a worker thread, never the GUI thread.
namespace ArchiveService {
using LineHandler = std::function<void(const QString& line)>;

struct RunResult {
    bool success = false;
    QString output; // standard output
    QString errors; // standard error, kept apart
    int status = -1; // the exit status, or 128 + signal
};

QString defaultArchiveName(const QStringList& inputs, ArchiveFormat format);
QString gunzippedName(const QString& archive);
QString commonParentFolder(const QStringList& inputs);
QString relativePath(const QString& input, const QString& folder);
// The inputs without any that equals or lies inside another, in order, so
// that the common parent never swallows one under an empty name.
QStringList outermostInputs(const QStringList& inputs);

// The executable actually started for a tool; tests point it elsewhere.
QString executable(ArchiveTool tool);
void setExecutableOverride(ArchiveTool tool, std::optional<QString> path);

std::expected<RunResult, ArchiveServiceError> run(const ArchiveCommand& command, const LineHandler& onLine = {},
                                                  ArchiveCancelToken* cancel = nullptr);

// How many entries a listing keeps for the preview; the rest are counted.
inline constexpr qsizetype maxListedEntries = 100000;

std::expected<QList<ArchiveEntry>, ArchiveServiceError> listEntries(const QString& archive,
                                                                    ArchiveCancelToken* cancel = nullptr);
// The listing with its totals; every line is read, only `limit` entries kept.
std::expected<ArchiveListing, ArchiveServiceError> readListing(const QString& archive,
                                                               ArchiveCancelToken* cancel = nullptr,
                                                               qsizetype limit = maxListedEntries);
// Member names changed to fit the drive: the path in the archive and the
// name it got, one for each changed name (a folder's, not all below it).
using Renames = QList<std::pair<QString, QString>>;
// Returns the new folder that holds the extracted members. A name the drive
// refuses gets the first form of os::Files' rule for refused names that it
// takes, and a name it counts as one already written (a case-only twin) the
// first free number; `renamed` receives those.
std::expected<QString, ArchiveServiceError> extract(const QString& archive, const QString& folder,
                                                    const LineHandler& onLine = {},
                                                    ArchiveCancelToken* cancel = nullptr, Renames* renamed = nullptr);
std::expected<void, ArchiveServiceError> create(const QStringList& inputs, ArchiveFormat format,
                                                const QString& output, const LineHandler& onLine = {},
                                                ArchiveCancelToken* cancel = nullptr);

// A member as the detailed listing read before an extraction gives it
// (zipinfo's long form, tar's verbose one, its escapes undone).
struct ListedMember {
    QString name; // a link's target left out
    qint64 size = 0;
    bool isDirectory = false;
    bool isLink = false;     // a symbolic link
    bool isHardLink = false; // tar only
};
// One line of that listing; nothing when it names no member.
std::optional<ListedMember> parseMemberLine(ArchiveFormat format, const QString& line);

QList<ArchiveEntry> parseZipListing(const QString& output);
QList<ArchiveEntry> parseGzipListing(const QString& output);
QList<ArchiveEntry> parseTarListing(const QString& output);

// A member name that would land outside the extraction folder.
bool escapesFolder(const QString& memberPath);
// Why an archive program failed, as a sentence, for the causes the system
// names (a full disk, a refused permission, …); none for any other.
std::optional<QString> failureCause(const QString& text);
// The tool's last complaint: the last unindented line of its error text with
// the indented lines that continue it, on one line. tar's closing summary
// ("Exiting with failure status…") is not a reason: the line before it is.
QString lastMessage(const QString& text);
// unzip reads its archive argument as a pattern: the name with [, * and ?
// made literal.
QString unzipLiteral(const QString& path);
} // namespace ArchiveService
