#include "FileTools/ArchiveService.h"

#include "FileTools/ArchiveListingParser.h"
#include "FileTools/ArchiveNamePlan.h"
#include "FileTools/ArchiveToolRunner.h"
#include "OS/ChildProcess.h"
#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lastComponent(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? clean : clean.mid(slash + 1);
}

QStringList components(const QString& path)
{
    return os::Files::standardized(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString joinComponents(const QStringList& parts)
{
    return QStringLiteral("/") + parts.join(QLatin1Char('/'));
}

// The name with its extension dropped the platform's way (from the last dot).
QString withoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

// Anything at the path, a dangling link included.
bool somethingAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}


ArchiveServiceError error(ArchiveServiceError::Kind kind, const QString& detail = {})
{
    return ArchiveServiceError{kind, detail};
}

} // namespace

// ---------------------------------------------------------------- formats

QList<ArchiveFormat> ArchiveFormats::allCases()
{
    return {ArchiveFormat::zip, ArchiveFormat::tar, ArchiveFormat::tarGZ, ArchiveFormat::gzip};
}

std::optional<ArchiveFormat> ArchiveFormats::detect(const QString& path)
{
    const QString name = lastComponent(path).toLower();
    if (name.endsWith(QLatin1String(".tar.gz")) || name.endsWith(QLatin1String(".tgz")))
        return ArchiveFormat::tarGZ;
    if (name.endsWith(QLatin1String(".tar")))
        return ArchiveFormat::tar;
    if (name.endsWith(QLatin1String(".zip")))
        return ArchiveFormat::zip;
    if (name.endsWith(QLatin1String(".gz")))
        return ArchiveFormat::gzip;
    return std::nullopt;
}

QList<ArchiveFormat> ArchiveFormats::available(qsizetype inputCount)
{
    if (inputCount < 1)
        return {};
    if (inputCount == 1)
        return allCases();
    return {ArchiveFormat::zip, ArchiveFormat::tar, ArchiveFormat::tarGZ};
}

QString ArchiveFormats::fileExtension(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::zip:
        return QStringLiteral("zip");
    case ArchiveFormat::tar:
        return QStringLiteral("tar");
    case ArchiveFormat::tarGZ:
        return QStringLiteral("tar.gz");
    case ArchiveFormat::gzip:
        break;
    }
    return QStringLiteral("gz");
}

// ---------------------------------------------------------------- naming

QString ArchiveService::defaultArchiveName(const QStringList& inputs, ArchiveFormat format)
{
    if (inputs.size() == 1) {
        const QString name = lastComponent(inputs.first());
        if (format == ArchiveFormat::gzip)
            return name + QStringLiteral(".gz");
        QString stem = withoutExtension(name);
        if (stem.isEmpty())
            stem = name;
        return stem + QLatin1Char('.') + ArchiveFormats::fileExtension(format);
    }
    return QStringLiteral("Archive.") + ArchiveFormats::fileExtension(format);
}

QString ArchiveService::gunzippedName(const QString& archive)
{
    const QString name = lastComponent(archive);
    const QString lower = name.toLower();
    for (const char* suffix : {".tar.gz", ".tgz", ".tar", ".zip", ".gz"}) {
        const QLatin1String s(suffix);
        if (lower.endsWith(s))
            return name.left(name.size() - s.size());
    }
    return withoutExtension(name);
}

QString ArchiveService::commonParentFolder(const QStringList& inputs)
{
    if (inputs.isEmpty())
        return QStringLiteral("/");
    if (inputs.size() == 1) {
        QStringList parts = components(inputs.first());
        if (!parts.isEmpty())
            parts.removeLast();
        return joinComponents(parts);
    }
    QStringList common = components(inputs.first());
    for (qsizetype i = 1; i < inputs.size(); ++i) {
        const QStringList other = components(inputs.at(i));
        qsizetype n = 0;
        while (n < common.size() && n < other.size() && common.at(n) == other.at(n))
            ++n;
        common = common.mid(0, n);
    }
    return joinComponents(common);
}

QString ArchiveService::relativePath(const QString& input, const QString& folder)
{
    const QStringList in = components(input);
    const QStringList base = components(folder);
    qsizetype n = 0;
    while (n < in.size() && n < base.size() && in.at(n) == base.at(n))
        ++n;
    return in.mid(n).join(QLatin1Char('/'));
}

QStringList ArchiveService::outermostInputs(const QStringList& inputs)
{
    auto contains = [](const QStringList& outer, const QStringList& inner) {
        return outer.size() <= inner.size() && inner.mid(0, outer.size()) == outer;
    };
    QStringList kept;
    QList<QStringList> keptParts;
    for (const QString& input : inputs) {
        const QStringList parts = components(input);
        bool inside = false;
        for (const QStringList& other : std::as_const(keptParts))
            inside = inside || contains(other, parts);
        if (inside)
            continue;
        // A later input may hold earlier ones: those go.
        for (qsizetype i = keptParts.size() - 1; i >= 0; --i) {
            if (contains(parts, keptParts.at(i))) {
                keptParts.removeAt(i);
                kept.removeAt(i);
            }
        }
        kept << input;
        keptParts << parts;
    }
    return kept;
}

// ---------------------------------------------------------------- commands

ArchiveCommand ArchiveCommand::create(const QStringList& given, ArchiveFormat format, const QString& output)
{
    const QStringList inputs = ArchiveService::outermostInputs(given);
    const QString parent = ArchiveService::commonParentFolder(inputs);
    QStringList names;
    for (const QString& input : inputs)
        names << ArchiveService::relativePath(input, parent);
    // Names follow "--": a file called like an option stays a file.
    switch (format) {
    case ArchiveFormat::zip:
        return {ArchiveTool::zip, QStringList{QStringLiteral("-r"), QStringLiteral("-X"), output, QStringLiteral("--")} + names,
                parent, std::nullopt};
    case ArchiveFormat::tar:
    case ArchiveFormat::tarGZ:
        return {ArchiveTool::tar,
                QStringList{format == ArchiveFormat::tar ? QStringLiteral("-cvf") : QStringLiteral("-czvf"), output,
                            QStringLiteral("-C"), parent, QStringLiteral("--")}
                    + names,
                std::nullopt, std::nullopt};
    case ArchiveFormat::gzip:
        break;
    }
    const QString first = given.isEmpty() ? QString() : os::Files::standardized(given.first());
    return {ArchiveTool::gzip, {QStringLiteral("-c"), first}, std::nullopt, output};
}

ArchiveCommand ArchiveCommand::extract(const QString& archive, ArchiveFormat format, const QString& destination)
{
    switch (format) {
    case ArchiveFormat::zip:
        return {ArchiveTool::unzip,
                {QStringLiteral("-o"), ArchiveService::unzipLiteral(archive), QStringLiteral("-d"), destination},
                std::nullopt, std::nullopt};
    // Owners and modes as an ordinary user gets them, also when run as
    // root: a drive without them (FAT) refuses to set them, and tar would
    // fail the whole extraction over it.
    case ArchiveFormat::tar:
    case ArchiveFormat::tarGZ:
        return {ArchiveTool::tar,
                {format == ArchiveFormat::tar ? QStringLiteral("-xvf") : QStringLiteral("-xzvf"), archive,
                 QStringLiteral("-C"), destination, QStringLiteral("--no-same-owner"),
                 QStringLiteral("--no-same-permissions")},
                std::nullopt, std::nullopt};
    case ArchiveFormat::gzip:
        break;
    }
    return {ArchiveTool::gzip, {QStringLiteral("-dc"), archive}, std::nullopt,
            destination + QLatin1Char('/') + ArchiveService::gunzippedName(archive)};
}

ArchiveCommand ArchiveCommand::list(const QString& archive, ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::zip:
        return {ArchiveTool::unzip, {QStringLiteral("-l"), ArchiveService::unzipLiteral(archive)}, std::nullopt,
                std::nullopt};
    case ArchiveFormat::tar:
        return {ArchiveTool::tar, {QStringLiteral("-tvf"), archive}, std::nullopt, std::nullopt};
    case ArchiveFormat::tarGZ:
        return {ArchiveTool::tar, {QStringLiteral("-tzvf"), archive}, std::nullopt, std::nullopt};
    case ArchiveFormat::gzip:
        break;
    }
    return {ArchiveTool::gzip, {QStringLiteral("-l"), archive}, std::nullopt, std::nullopt};
}

// ---------------------------------------------------------------- running

QString ArchiveService::executable(ArchiveTool tool)
{
    return ArchiveToolRunner::executable(tool);
}

void ArchiveService::setExecutableOverride(ArchiveTool tool, std::optional<QString> path)
{
    ArchiveToolRunner::setExecutableOverride(tool, std::move(path));
}

std::expected<ArchiveService::RunResult, ArchiveServiceError>
ArchiveService::run(const ArchiveCommand& command, const LineHandler& onLine, ArchiveCancelToken* cancel)
{
    ArchiveToolRunner::ChannelLineHandler handler;
    if (onLine)
        handler = [&onLine](const QString& line, os::ChildProcess::Channel) { onLine(line); };
    // Progress output only needs its lines; what is kept is for messages.
    return ArchiveToolRunner::run(command, handler, cancel, 4 * 1024 * 1024);
}

namespace {
ArchiveServiceError toolFailed(const ArchiveService::RunResult& run)
{
    const bool quiet = run.errors.trimmed().isEmpty();
    return error(ArchiveServiceError::Kind::toolFailed, quiet ? run.output : run.errors);
}

// A listing that failed means the archive could not be read: the tool's words
// ("not in gzip format", "Child returned status 1") are no sentence, and
// rarely name the file. unzip fails an empty zip, which has nothing amiss.
std::expected<void, ArchiveServiceError> listingOutcome(const QString& archive, ArchiveFormat format,
                                                        const ArchiveService::RunResult& run)
{
    if (run.success)
        return {};
    if (format == ArchiveFormat::zip
        && (run.errors.contains(QLatin1String("zipfile is empty")) || run.output.contains(QLatin1String("Empty zipfile."))))
        return {};
    if (const auto cause = ArchiveService::failureCause(run.errors + run.output))
        return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                     QStringLiteral("\u201c%1\u201d couldn\u2019t be read. %2").arg(lastComponent(archive), *cause)));
    return std::unexpected(error(ArchiveServiceError::Kind::unreadableArchive, lastComponent(archive)));
}
} // namespace

namespace {
// Reads the archive's listing line by line and hands each entry on: nothing
// is kept here, so a listing of any length is looked at whole.
std::expected<void, ArchiveServiceError> scanListing(const QString& archive, ArchiveFormat format,
                                                     ArchiveCancelToken* cancel,
                                                     const std::function<void(const ArchiveEntry&)>& onEntry)
{
    const auto handler = [&](const QString& line, os::ChildProcess::Channel channel) {
        if (channel != os::ChildProcess::Channel::standardOutput)
            return;
        if (auto entry = ArchiveListingParser::entryLine(format, line)) {
            if (format == ArchiveFormat::gzip) {
                entry->path = ArchiveService::gunzippedName(archive);
                entry->isDirectory = false;
            }
            onEntry(*entry);
        }
    };
    const auto ran = ArchiveToolRunner::run(ArchiveCommand::list(archive, format), handler, cancel, 256 * 1024);
    if (!ran)
        return std::unexpected(ran.error());
    return listingOutcome(archive, format, *ran);
}

using ArchiveService::ListedMember;

// Every member of a zip or tar archive with its kind, for the checks before
// an extraction; nothing is kept here.
std::expected<void, ArchiveServiceError> scanMembers(const QString& archive, ArchiveFormat format,
                                                     ArchiveCancelToken* cancel,
                                                     const std::function<void(const ListedMember&)>& onMember)
{
    ArchiveCommand command = ArchiveCommand::list(archive, format);
    if (format == ArchiveFormat::zip)
        command.arguments = {QStringLiteral("-Z"), QStringLiteral("-T"), ArchiveService::unzipLiteral(archive)};
    const auto handler = [&](const QString& line, os::ChildProcess::Channel channel) {
        if (channel != os::ChildProcess::Channel::standardOutput)
            return;
        if (auto member = ArchiveListingParser::memberLine(format, line))
            onMember(*member);
    };
    const auto ran = ArchiveToolRunner::run(command, handler, cancel, 256 * 1024);
    if (!ran)
        return std::unexpected(ran.error());
    return listingOutcome(archive, format, *ran);
}

// Whether the drive holding `folder` can hold symbolic links (or hard
// links), found by making one: FAT cannot, and unzip would write a link as
// a plain file holding its target while reporting success.
bool holdsLinks(const QString& folder, bool hard)
{
    const auto created = os::Files::createPrivateFile(folder, ".probe");
    if (!created)
        return true; // the extraction itself will say why the folder can't be written
    const auto& [fd, target] = *created;
    ::close(fd);
    const QByteArray probe = target + "-link";
    const int made = hard ? ::link(target.constData(), probe.constData()) : ::symlink("probe", probe.constData());
    const int error = errno;
    ::unlink(probe.constData());
    ::unlink(target.constData());
    return made == 0 || (error != EPERM && error != ENOSYS && error != EOPNOTSUPP && error != EMLINK);
}
} // namespace

namespace {
// A member name as unzip's exact pattern: its wildcards made literal, and a
// leading "-" too, so that "-d" or "-x" is no option among the names.
QString unzipMemberPattern(const QString& name)
{
    const QString literal = ArchiveService::unzipLiteral(name);
    return literal.startsWith(QLatin1Char('-')) ? QStringLiteral("[-]") + literal.mid(1) : literal;
}

// A member name as tar matches it exactly: as stored ("./a" is not "a"),
// without a folder's trailing slash.
QString tarMemberArgument(const QString& name)
{
    QString argument = name;
    while (argument.size() > 1 && argument.endsWith(QLatin1Char('/')))
        argument.chop(1);
    return argument;
}

// Writes the members that get new names from one stream of their bytes, in
// archive order, each its listed size long. Each grows under a private name
// and takes its own only when complete; a member listed twice replaces its
// earlier copy whole, as the archive programs replace it.
class ArchiveMemberWriter {
public:
    struct Target {
        QString path;
        QString shownName; // for the progress line
        qint64 size = 0;
    };
    ArchiveMemberWriter(QList<Target> targets, const ArchiveService::LineHandler& onLine)
        : m_targets(std::move(targets)), m_onLine(onLine)
    {
    }
    ~ArchiveMemberWriter() { closeCurrent(false); }

    bool take(const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (m_error == 0) {
            if (m_fd < 0) {
                if (m_next >= m_targets.size()) {
                    if (at < bytes.size())
                        m_overrun = true; // more bytes than the listing said
                    break;
                }
                if (!open())
                    break;
            }
            const qint64 want = std::min<qint64>(m_left, bytes.size() - at);
            if (want > 0) {
                if (const int failed = writeAll(bytes.constData() + at, want); failed != 0) {
                    m_error = failed;
                    break;
                }
                at += want;
                m_left -= want;
            }
            if (m_left == 0)
                closeCurrent(true);
            else
                break; // this chunk is used up
        }
        return m_error == 0 && !m_overrun;
    }

    // Opens the empty members the stream held no bytes for.
    bool finish()
    {
        while (m_error == 0 && m_fd < 0 && m_next < m_targets.size() && m_targets.at(m_next).size == 0) {
            if (open())
                closeCurrent(true);
        }
        return m_error == 0 && !m_overrun && m_fd < 0 && m_next == m_targets.size();
    }

    int error() const { return m_error; }
    QString failedPath() const { return m_failedPath; }

private:
    bool open()
    {
        const Target& target = m_targets.at(m_next++);
        if (m_onLine)
            m_onLine(target.shownName);
        const auto created = os::Files::createPrivateFile(QFileInfo(target.path).absolutePath(), ".part");
        if (!created) {
            m_error = created.error();
            m_failedPath = target.path;
            return false;
        }
        std::tie(m_fd, m_privatePath) = *created;
        m_left = target.size;
        m_currentPath = target.path;
        return true;
    }
    // Closes the member being written and, when `complete`, gives it its name.
    void closeCurrent(bool complete)
    {
        if (m_fd < 0)
            return;
        const auto fail = [this](int error) {
            if (m_error == 0) {
                m_error = error;
                m_failedPath = m_currentPath;
            }
        };
        if (::close(m_fd) != 0)
            fail(errno);
        m_fd = -1;
        if (complete && m_error == 0) {
            const QString written = QFile::decodeName(m_privatePath);
            if (!m_named.contains(m_currentPath)) {
                if (const auto moved = os::Files::exclusiveRename(written, m_currentPath); !moved)
                    fail(moved.error());
                else
                    m_named.insert(m_currentPath);
            } else if (const auto replaced = os::Files::replaceWithStaged(written, m_currentPath); !replaced) {
                fail(replaced.error().error);
            }
        }
        ::unlink(m_privatePath.constData()); // gone already once moved into place
    }
    int writeAll(const char* data, qint64 size)
    {
        const int failed = os::Files::writeAll(m_fd, data, size);
        if (failed != 0)
            m_failedPath = m_currentPath;
        return failed;
    }

    QList<Target> m_targets;
    ArchiveService::LineHandler m_onLine;
    qsizetype m_next = 0;
    int m_fd = -1;
    qint64 m_left = 0;
    int m_error = 0;
    bool m_overrun = false;
    QString m_currentPath;
    QByteArray m_privatePath;
    QString m_failedPath;
    QSet<QString> m_named; // members already given their names
};

// The unchanged members an unzip that warned (exit status 1) should have
// written: a drive without modes or times makes it warn about those alone.
bool unchangedMembersArePresent(const QList<ListedMember>& members, const ArchiveNamePlan& plan, const QString& destination)
{
    for (const ListedMember& member : members) {
        const qsizetype node = plan.nodeFor(member.name);
        if (node < 0 || plan.nodes.at(node).changed)
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(QDir(destination).filePath(plan.nodes.at(node).path)).constData(), &info) != 0)
            return false;
        if (!member.isDirectory && !member.isLink && !member.isHardLink && S_ISREG(info.st_mode)
            && info.st_size != member.size)
            return false;
    }
    return true;
}

// Whether everything tar complained of is an owner, mode or time it could
// not set; every member was written all the same.
bool onlyMetadataComplaints(const QString& errors)
{
    static const QRegularExpression metadata(
        QStringLiteral(R"(^\S*tar: .*: Cannot (change mode to|change ownership to|utime|set time|change times)\b)"));
    static const QRegularExpression summary(QStringLiteral(R"(^\S*tar: Exiting with failure status due to previous errors)"));
    bool complained = false;
    for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (summary.match(line).hasMatch())
            continue;
        if (!metadata.match(line).hasMatch())
            return false;
        complained = true;
    }
    return complained;
}

// How many members are kept in memory to plan their names on the drive.
constexpr qsizetype kMaxPlannedMembers = 1'000'000;
// Room for the names handed to the archive program on its command line.
constexpr qsizetype kMaxNameArgumentBytes = 512 * 1024;
} // namespace

std::expected<ArchiveListing, ArchiveServiceError> ArchiveService::readListing(const QString& archive,
                                                                               ArchiveCancelToken* cancel,
                                                                               qsizetype limit)
{
    const auto format = ArchiveFormats::detect(archive);
    if (!format)
        return std::unexpected(error(ArchiveServiceError::Kind::unsupportedArchive));
    ArchiveListing listing;
    const auto scanned = scanListing(archive, *format, cancel, [&](const ArchiveEntry& entry) {
        ++listing.totalEntries;
        if (!entry.isDirectory)
            ++listing.totalFiles;
        if (listing.entries.size() < limit)
            listing.entries.append(entry);
    });
    if (!scanned)
        return std::unexpected(scanned.error());
    return listing;
}

std::expected<QList<ArchiveEntry>, ArchiveServiceError> ArchiveService::listEntries(const QString& archive,
                                                                                    ArchiveCancelToken* cancel)
{
    auto listing = readListing(archive, cancel);
    if (!listing)
        return std::unexpected(listing.error());
    return listing->entries;
}

std::expected<QString, ArchiveServiceError> ArchiveService::extract(const QString& archive, const QString& folder,
                                                                    const LineHandler& onLine,
                                                                    ArchiveCancelToken* cancel, Renames* renamed)
{
    const auto format = ArchiveFormats::detect(archive);
    if (!format)
        return std::unexpected(error(ArchiveServiceError::Kind::unsupportedArchive));

    // Nothing may land outside the chosen folder: look at every name first,
    // however long the listing.
    // A member below a link member would be written wherever the link
    // points; the archive programs refuse it half-way, so it is refused here
    // first, with nothing written.
    // The members are kept to plan their names on the drive.
    QList<ListedMember> members;
    bool tooManyToPlan = false;
    std::optional<QString> firstLink, firstHardLink;
    if (*format != ArchiveFormat::gzip) {
        std::optional<QString> unsafe;
        std::optional<std::pair<QString, QString>> underLink;
        QSet<QString> links;
        const auto scanned = scanMembers(archive, *format, cancel, [&](const ListedMember& member) {
            if (unsafe || underLink)
                return;
            if (escapesFolder(member.name)) {
                unsafe = member.name;
                return;
            }
            const QString clean = QDir::cleanPath(member.name);
            if (!links.isEmpty()) {
                for (qsizetype slash = clean.indexOf(QLatin1Char('/')); slash > 0;
                     slash = clean.indexOf(QLatin1Char('/'), slash + 1)) {
                    if (links.contains(clean.left(slash))) {
                        underLink = {member.name, clean.left(slash)};
                        return;
                    }
                }
            }
            if (member.isLink) {
                links.insert(clean);
                if (!firstLink)
                    firstLink = member.name;
            }
            if (member.isHardLink && !firstHardLink)
                firstHardLink = member.name;
            if (members.size() < kMaxPlannedMembers)
                members.append(member);
            else
                tooManyToPlan = true;
        });
        if (!scanned)
            return std::unexpected(scanned.error());
        if (unsafe)
            return std::unexpected(error(ArchiveServiceError::Kind::unsafeEntry, *unsafe));
        if (underLink)
            return std::unexpected(error(ArchiveServiceError::Kind::entryUnderLink,
                                         underLink->first + QLatin1Char('\n') + underLink->second));
    }

    if (!QDir().mkpath(folder))
        return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                     QStringLiteral("The folder “%1” couldn’t be created.").arg(lastComponent(folder))));
    QString destination;
    const auto takenHere = os::Files::takenIn(folder);
    // The archive's own name, in the first form of the one rule for refused
    // names that the drive takes.
    const QStringList bases = os::Files::namesFor(folder, gunzippedName(archive));
    for (qsizetype form = 0; destination.isEmpty(); ++form) {
        const QString& base = bases.at(form);
        for (int counter = 1;; ++counter) {
            const QString name = counter == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(counter);
            const QString candidate = QDir(folder).filePath(name);
            if (somethingAt(candidate) || takenHere(name))
                continue;
            // mkdir fails when the name was taken meanwhile: never reuse a folder.
            if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) {
                destination = candidate;
                break;
            }
            const int failed = errno;
            if (failed == EEXIST)
                continue;
            if (os::Files::isRefusedName(failed) && form + 1 < bases.size())
                break;
            return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                         QStringLiteral("The folder “%1” couldn’t be created: %2")
                                             .arg(name, os::Files::writeFailure(failed, candidate))));
        }
    }
    // Whatever goes wrong from here, the new folder is ours and goes whole
    // (links are removed, never followed); a cancel keeps what was written.
    const auto removeDestination = [&destination](ArchiveServiceError failure) {
        if (failure.kind == ArchiveServiceError::Kind::cancelled) {
            failure.detail = destination;
            return failure;
        }
        if (!QDir(destination).removeRecursively() && failure.kind == ArchiveServiceError::Kind::extractionFailed) {
            failure.kind = ArchiveServiceError::Kind::extractionFailedPartly;
            failure.detail = destination + QLatin1Char('\n') + failure.detail;
        }
        return failure;
    };
    const auto refuse = [&](const QString& member, const QString& sentence) {
        QDir(destination).removeRecursively();
        return std::unexpected(
            error(ArchiveServiceError::Kind::refusedByDrive, member + QLatin1Char('\n') + sentence));
    };

    // Names on this drive: what it refuses gets the one rule's form, a
    // case-only twin a free name.
    ArchiveNamePlan::DriveNames drive(destination);
    ArchiveNamePlan plan = ArchiveNamePlan::plan(members, drive);
    QList<ListedMember> unchanged, changed;
    for (const ListedMember& member : std::as_const(members)) {
        const qsizetype node = plan.nodeFor(member.name);
        if (node >= 0 && plan.nodes.at(node).changed)
            changed.append(member);
        else
            unchanged.append(member);
    }
    if (tooManyToPlan && (!changed.isEmpty() || !drive.caseSensitive()))
        return refuse(lastComponent(archive),
                      QStringLiteral("It holds too many members to fit their names to this drive."));
    qsizetype nameBytes = 0;
    for (const ListedMember& member : std::as_const(changed)) {
        // Why: the name on its path that had to change, its own or a folder's.
        qsizetype node = plan.nodeFor(member.name);
        while (plan.nodes.at(node).mapped == plan.nodes.at(node).name && plan.nodes.at(node).parent >= 0)
            node = plan.nodes.at(node).parent;
        const QString own = plan.nodes.at(node).name;
        const QString why = drive.takes(own) ? QStringLiteral("This drive counts names that differ only in letter "
                                                              "case as one.")
                                             : drive.limit(own);
        // A link cannot be written under a name of our making, and unzip
        // does not match names holding a backslash or a control character.
        static const QRegularExpression unmatchable(QStringLiteral(R"([\\\x00-\x1f\x7f])"));
        if (member.isLink || member.isHardLink
            || (*format == ArchiveFormat::zip && member.name.contains(unmatchable)))
            return refuse(member.name, why);
        nameBytes += member.name.toUtf8().size() + 16;
    }
    if (nameBytes > kMaxNameArgumentBytes)
        return refuse(lastComponent(archive), QStringLiteral("Too many of its names would have to change for this drive."));
    if (firstLink && !holdsLinks(destination, false))
        return refuse(*firstLink, QStringLiteral("This drive can't hold links."));
    if (firstHardLink && !holdsLinks(destination, true))
        return refuse(*firstHardLink, QStringLiteral("This drive can't hold links."));

    // The members that keep their names, by the archive program itself.
    ArchiveCommand command = ArchiveCommand::extract(archive, *format, destination);
    if (*format == ArchiveFormat::gzip) {
        for (const QString& name : os::Files::namesFor(drive.rule(), gunzippedName(archive))) {
            command.stdoutToFile = QDir(destination).filePath(name);
            if (drive.takes(name))
                break;
        }
    }
    if (!changed.isEmpty()) {
        if (*format == ArchiveFormat::zip) {
            QStringList excluded{QStringLiteral("-x")};
            for (const ListedMember& member : std::as_const(changed))
                excluded << unzipMemberPattern(member.name);
            command.arguments = command.arguments.mid(0, 2) + excluded + command.arguments.mid(2);
        } else {
            command.arguments << QStringLiteral("--no-wildcards") << QStringLiteral("--anchored");
            for (const ListedMember& member : std::as_const(changed))
                command.arguments << QStringLiteral("--exclude=") + tarMemberArgument(member.name);
        }
    }
    if (*format == ArchiveFormat::gzip || !unchanged.isEmpty()) {
        const auto ran = run(command, onLine, cancel);
        if (!ran)
            return std::unexpected(removeDestination(ran.error()));
        // A drive without modes or times makes unzip warn (status 1) after
        // writing every member: a warning alone is no failure when every
        // member is there.
        // tar, too, fails over a mode or a time it could not set, which such
        // a drive refuses even for the folder it extracts into ("./").
        const bool onlyWarned = ((*format == ArchiveFormat::zip && ran->status == 1)
                                 || (*format != ArchiveFormat::zip && ran->status == 2
                                     && onlyMetadataComplaints(ran->errors)))
                                && unchangedMembersArePresent(members, plan, destination);
        // unzip tells a full drive by its status alone ("disk full?"), and
        // gives that status to some other write errors too: the drive is
        // looked at before what was written frees it.
        if (*format == ArchiveFormat::zip && ran->status == 50 && os::Files::looksFull(destination)) {
            QDir(destination).removeRecursively();
            return std::unexpected(
                error(ArchiveServiceError::Kind::writeFailed, os::Files::writeFailure(ENOSPC, destination)));
        }
        if (!ran->success && !onlyWarned) {
            ArchiveServiceError failure = toolFailed(*ran);
            failure.kind = ArchiveServiceError::Kind::extractionFailed;
            return std::unexpected(removeDestination(failure));
        }
    }
    if (changed.isEmpty())
        return destination;

    // The members with new names: their folders made under the new names,
    // their bytes read in one run of the archive program and written here.
    QList<ArchiveMemberWriter::Target> targets;
    QStringList names;
    QSet<QString> named;
    for (const ListedMember& member : std::as_const(changed)) {
        const QString path = QDir(destination).filePath(plan.nodes.at(plan.nodeFor(member.name)).path);
        const QString folderOfIt = member.isDirectory ? path : QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folderOfIt)) {
            const int failed = errno;
            QDir(destination).removeRecursively();
            return std::unexpected(error(ArchiveServiceError::Kind::writeFailed, os::Files::writeFailure(failed, folderOfIt)));
        }
        if (member.isDirectory)
            continue;
        targets.append({path, QDir(destination).relativeFilePath(path), member.size});
        // One argument matches every copy of a member listed twice; tar takes
        // a second one as a name not found.
        const QString argument =
            *format == ArchiveFormat::zip ? unzipMemberPattern(member.name) : tarMemberArgument(member.name);
        if (!named.contains(argument)) {
            named.insert(argument);
            names << argument;
        }
    }
    if (targets.isEmpty()) {
        if (renamed)
            *renamed = plan.renamed;
        return destination;
    }
    ArchiveCommand reading;
    if (*format == ArchiveFormat::zip) {
        reading = {ArchiveTool::unzip, QStringList{QStringLiteral("-p"), unzipLiteral(archive)} + names, std::nullopt,
                   std::nullopt};
    } else {
        reading = {ArchiveTool::tar,
                   QStringList{*format == ArchiveFormat::tarGZ ? QStringLiteral("-xzOf") : QStringLiteral("-xOf"), archive,
                               QStringLiteral("--no-wildcards"), QStringLiteral("--")}
                       + names,
                   std::nullopt, std::nullopt};
    }
    ArchiveMemberWriter writer(targets, onLine);
    const auto ran = ArchiveToolRunner::run(
        reading,
        [&onLine](const QString& line, os::ChildProcess::Channel) {
            if (onLine)
                onLine(line);
        },
        cancel, 256 * 1024, [&writer](const QByteArray& bytes) { return writer.take(bytes); });
    if (!ran)
        return std::unexpected(removeDestination(ran.error()));
    const bool complete = writer.finish();
    if (writer.error() != 0) {
        QDir(destination).removeRecursively();
        return std::unexpected(error(ArchiveServiceError::Kind::writeFailed,
                                     os::Files::writeFailure(writer.error(), writer.failedPath())));
    }
    if (!ran->success || !complete) {
        // The bytes did not match the listing member for member.
        ArchiveServiceError failure = toolFailed(*ran);
        failure.kind = ArchiveServiceError::Kind::extractionFailed;
        return std::unexpected(removeDestination(failure));
    }
    if (renamed)
        *renamed = plan.renamed;
    return destination;
}

std::expected<void, ArchiveServiceError> ArchiveService::create(const QStringList& inputs, ArchiveFormat format,
                                                                const QString& output, const LineHandler& onLine,
                                                                ArchiveCancelToken* cancel)
{
    if (inputs.isEmpty())
        return std::unexpected(error(ArchiveServiceError::Kind::emptyInputs));
    if (format == ArchiveFormat::gzip && inputs.size() > 1)
        return std::unexpected(error(ArchiveServiceError::Kind::unsupportedArchive));

    const QString target = os::Files::standardized(output);
    const QString name = lastComponent(target);
    for (const QString& input : inputs) {
        if (os::Files::standardized(input) == target)
            return std::unexpected(error(ArchiveServiceError::Kind::outputIsInput, name));
    }
    if (somethingAt(target))
        return std::unexpected(error(ArchiveServiceError::Kind::outputExists, name));

    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                     QStringLiteral("The folder “%1” couldn’t be created.").arg(lastComponent(folder))));
    // The name the user typed is kept: one the drive refuses, or counts as
    // one already there ("holiday.zip" beside "Holiday.zip" on FAT), is told
    // before anything is written.
    if (os::Files::takenIn(folder)(name))
        return std::unexpected(error(ArchiveServiceError::Kind::outputExists, name));
    const auto saveFailure = [&](int code) {
        return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                     QStringLiteral("“%1” couldn’t be saved: %2").arg(name, os::Files::writeFailure(code, target))));
    };
    if (os::Files::namesFor(folder, name).first() != name || !os::Files::takesName(folder, name))
        return saveFailure(EINVAL);
    // The archive grows under a private name beside its destination and gets
    // its real name only when complete and on the drive, never over an
    // existing file.
    const auto created = os::Files::createPrivateFile(folder, ".partial");
    if (!created)
        return saveFailure(created.error());
    const auto [fd, encodedPartial] = *created;
    const QString partial = QFile::decodeName(encodedPartial);
    ArchiveCommand command = ArchiveCommand::create(inputs, format, partial);
    // An archive saved inside a folder it archives must not read itself as
    // it grows: zip would go on until the drive is full, and tar fails over
    // a file that changed while read. Its private name is unique, so it is
    // left out by that name wherever it lies below the inputs (also through
    // a link zip follows); the name holds no wildcard.
    const QString partialName = QFileInfo(partial).fileName();
    const qsizetype namesAt = command.arguments.indexOf(QStringLiteral("--"));
    if (format == ArchiveFormat::zip) {
        command.arguments.insert(namesAt, QStringLiteral("*") + partialName);
        command.arguments.insert(namesAt, QStringLiteral("-x"));
    } else if (format != ArchiveFormat::gzip) {
        command.arguments.insert(namesAt, QStringLiteral("--exclude=") + partialName);
    }
    std::expected<RunResult, ArchiveServiceError> ran;
    int writeError = 0;
    if (format == ArchiveFormat::zip) {
        // zip writes to a pipe in order, never going back to finish a header
        // (each member's sizes follow its data): a drive that refuses a write
        // after a rewrite (FAT through FUSE) takes that as any other does.
        command.arguments[command.arguments.indexOf(partial)] = QStringLiteral("-");
        ran = ArchiveToolRunner::run(
            command,
            [&onLine](const QString& line, os::ChildProcess::Channel) {
                if (onLine)
                    onLine(line);
            },
            cancel, 4 * 1024 * 1024, [&](const QByteArray& bytes) {
                if (writeError == 0)
                    writeError = os::Files::writeAll(fd, bytes.constData(), bytes.size());
                return writeError == 0;
            });
        if (::close(fd) != 0 && writeError == 0)
            writeError = errno;
    } else {
        // The other tools write the private file themselves.
        ::close(fd);
        ran = run(command, onLine, cancel);
    }
    if (writeError != 0) {
        QFile::remove(partial);
        return saveFailure(writeError);
    }
    if (!ran || !ran->success) {
        // The tools say only "write error": a drive left without room,
        // looked at before the partial archive frees it, is told as full.
        const bool full = ran && os::Files::looksFull(folder);
        QFile::remove(partial);
        if (!ran)
            return std::unexpected(ran.error());
        if (full)
            return saveFailure(ENOSPC);
        return std::unexpected(toolFailed(*ran));
    }
    // The bytes are on the drive before the name appears.
    const int synced = ::open(QFile::encodeName(partial).constData(), O_RDONLY | O_CLOEXEC);
    if (synced >= 0) {
        const int failed = ::fsync(synced) == 0 ? 0 : errno;
        ::close(synced);
        if (failed != 0 && failed != EINVAL && failed != ENOSYS) {
            QFile::remove(partial);
            return saveFailure(failed);
        }
    }
    if (const auto renamed = os::Files::exclusiveRename(partial, target); !renamed) {
        const int code = renamed.error();
        QFile::remove(partial);
        if (code == EEXIST)
            return std::unexpected(error(ArchiveServiceError::Kind::outputExists, name));
        return saveFailure(code);
    }
    return {};
}

QList<ArchiveEntry> ArchiveService::parseZipListing(const QString& output)
{
    return ArchiveListingParser::entries(ArchiveFormat::zip, output);
}

QList<ArchiveEntry> ArchiveService::parseGzipListing(const QString& output)
{
    return ArchiveListingParser::entries(ArchiveFormat::gzip, output);
}

std::optional<ArchiveService::ListedMember> ArchiveService::parseMemberLine(ArchiveFormat format, const QString& line)
{
    return ArchiveListingParser::memberLine(format, line);
}

QList<ArchiveEntry> ArchiveService::parseTarListing(const QString& output)
{
    return ArchiveListingParser::entries(ArchiveFormat::tar, output);
}

QString ArchiveService::unzipLiteral(const QString& path)
{
    QString literal;
    literal.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == QLatin1Char('[') || c == QLatin1Char('*') || c == QLatin1Char('?'))
            literal += QLatin1Char('[') + c + QLatin1Char(']');
        else
            literal += c;
    }
    return literal;
}

bool ArchiveService::escapesFolder(const QString& memberPath)
{
    if (memberPath.startsWith(QLatin1Char('/')) || memberPath.startsWith(QLatin1Char('\\')))
        return true;
    static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
    const QStringList parts = memberPath.split(separators);
    return parts.contains(QStringLiteral(".."));
}

std::optional<QString> ArchiveService::failureCause(const QString& text)
{
    // The archive programs run in the C locale: the system's own texts.
    // A drive's own limits are told as every other write tells them.
    static const std::pair<const char*, int> driveLimits[] = {
        {"No space left on device", ENOSPC},
        {"Disk quota exceeded", EDQUOT},
        {"Read-only file system", EROFS},
    };
    for (const auto& [systemText, code] : driveLimits) {
        if (text.contains(QLatin1String(systemText)))
            return os::Files::writeFailure(code);
    }
    // A drive without links (FAT) refuses them as not permitted or not
    // implemented; a link whose target is missing is no such case.
    if ((text.contains(QLatin1String("Cannot create symlink")) || text.contains(QLatin1String("Cannot hard link")))
        && (text.contains(QLatin1String("Function not implemented")) || text.contains(QLatin1String("Operation not permitted"))))
        return QStringLiteral("This drive can't hold links.");
    static const std::pair<const char*, const char*> causes[] = {
        {"Permission denied", "Permission was denied."},
        {"Input/output error", "The disk reported a read or write error."},
        {"File name too long", "A name in it is too long for this disk."},
        {"No such file or directory", "A file it needs is no longer there."},
    };
    for (const auto& [systemText, sentence] : causes) {
        if (text.contains(QLatin1String(systemText)))
            return QString::fromLatin1(sentence);
    }
    return std::nullopt;
}

QString ArchiveService::lastMessage(const QString& text)
{
    // tar closes with a summary that only says that something failed.
    static const QRegularExpression summary(
        QStringLiteral(R"((Exiting with failure status due to previous errors|Error is not recoverable: exiting now)\s*$)"));
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty() && !summary.match(line).hasMatch())
            lines << line;
    }
    if (lines.isEmpty())
        return {};
    QStringList message;
    for (qsizetype i = lines.size() - 1; i >= 0 && message.size() < 4; --i) {
        const QString& line = lines.at(i);
        message.prepend(line.simplified());
        if (!line.front().isSpace())
            break;
    }
    return message.join(QLatin1Char(' '));
}
