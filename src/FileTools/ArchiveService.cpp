#include "FileTools/ArchiveService.h"

#include "OS/ChildProcess.h"
#include "OS/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

QString systemSentence(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QMutex overrideLock;
QHash<ArchiveTool, QString>& overrides()
{
    static QHash<ArchiveTool, QString> map;
    return map;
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
    case ArchiveFormat::tar:
        return {ArchiveTool::tar, {QStringLiteral("-xvf"), archive, QStringLiteral("-C"), destination}, std::nullopt,
                std::nullopt};
    case ArchiveFormat::tarGZ:
        return {ArchiveTool::tar, {QStringLiteral("-xzvf"), archive, QStringLiteral("-C"), destination}, std::nullopt,
                std::nullopt};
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

// ---------------------------------------------------------------- cancel

struct ArchiveCancelToken::State {
    mutable QMutex lock;
    bool cancelled = false;
    QPointer<os::ChildProcess> child;
};

ArchiveCancelToken::ArchiveCancelToken() : m_state(std::make_unique<State>()) {}
ArchiveCancelToken::~ArchiveCancelToken() = default;

void ArchiveCancelToken::cancel()
{
    QMutexLocker locker(&m_state->lock);
    m_state->cancelled = true;
    // The child lives on the worker's thread: ask it there.
    if (m_state->child)
        QMetaObject::invokeMethod(m_state->child.data(), &os::ChildProcess::cancel, Qt::QueuedConnection);
}

bool ArchiveCancelToken::isCancelled() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->cancelled;
}

struct ArchiveRunAccess {
    // False when the token was cancelled before the child could start.
    static bool attach(ArchiveCancelToken* token, os::ChildProcess* child)
    {
        if (!token)
            return true;
        QMutexLocker locker(&token->m_state->lock);
        token->m_state->child = child;
        return !token->m_state->cancelled;
    }
    static void detach(ArchiveCancelToken* token)
    {
        if (!token)
            return;
        QMutexLocker locker(&token->m_state->lock);
        token->m_state->child = nullptr;
    }
};

// ---------------------------------------------------------------- running

QString ArchiveService::executable(ArchiveTool tool)
{
    QMutexLocker locker(&overrideLock);
    return overrides().value(tool, os::rawValue(tool));
}

void ArchiveService::setExecutableOverride(ArchiveTool tool, std::optional<QString> path)
{
    QMutexLocker locker(&overrideLock);
    if (path)
        overrides().insert(tool, *path);
    else
        overrides().remove(tool);
}

namespace {
using ChannelLineHandler = std::function<void(const QString& line, os::ChildProcess::Channel channel)>;

std::expected<ArchiveService::RunResult, ArchiveServiceError> runArchiveChild(const ArchiveCommand& command,
                                                                              const ChannelLineHandler& onLine,
                                                                              ArchiveCancelToken* cancel,
                                                                              qsizetype outputBound);
} // namespace

std::expected<ArchiveService::RunResult, ArchiveServiceError>
ArchiveService::run(const ArchiveCommand& command, const LineHandler& onLine, ArchiveCancelToken* cancel)
{
    ChannelLineHandler handler;
    if (onLine)
        handler = [&onLine](const QString& line, os::ChildProcess::Channel) { onLine(line); };
    // Progress output only needs its lines; what is kept is for messages.
    return runArchiveChild(command, handler, cancel, 4 * 1024 * 1024);
}

namespace {
std::expected<ArchiveService::RunResult, ArchiveServiceError> runArchiveChild(const ArchiveCommand& command,
                                                                              const ChannelLineHandler& onLine,
                                                                              ArchiveCancelToken* cancel,
                                                                              qsizetype outputBound)
{
    using ArchiveService::executable;
    os::ChildSpec spec;
    spec.program = executable(command.tool);
    spec.arguments = command.arguments;
    if (command.workingDirectory)
        spec.workingFolder = *command.workingDirectory;
    // Member names in UTF-8 and the tools' listing layout, whatever the
    // user's locale: the parsers read that layout.
    os::ProcessEnvironment environment = os::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    spec.environment = environment;
    spec.outputBound = outputBound;
    if (command.stdoutToFile) {
        const QString folder = QFileInfo(*command.stdoutToFile).absolutePath();
        if (!QDir().mkpath(folder))
            return std::unexpected(
                error(ArchiveServiceError::Kind::fileSystem,
                      QStringLiteral("The folder “%1” couldn’t be created.").arg(lastComponent(folder))));
        spec.standardOutputFile = *command.stdoutToFile;
    }

    QEventLoop loop;
    os::ChildProcess child;
    os::ChildResult result;
    bool done = false;
    if (onLine) {
        QObject::connect(&child, &os::ChildProcess::lineReceived, &loop, onLine);
    }
    QObject::connect(&child, &os::ChildProcess::finished, &loop, [&](const os::ChildResult& r) {
        result = r;
        done = true;
        loop.quit();
    });
    if (!ArchiveRunAccess::attach(cancel, &child))
        return std::unexpected(error(ArchiveServiceError::Kind::cancelled));
    child.start(spec);
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    ArchiveRunAccess::detach(cancel);
    // Let the helper's retired process go before this thread leaves.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (!result.started)
        return std::unexpected(error(ArchiveServiceError::Kind::cannotLaunch, os::rawValue(command.tool)));
    if (result.cancelled)
        return std::unexpected(error(ArchiveServiceError::Kind::cancelled));
    return ArchiveService::RunResult{result.succeeded(), QString::fromUtf8(result.standardOutput),
                                     QString::fromUtf8(result.standardError)};
}
} // namespace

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

// The member name of a listing entry: a link's target is not part of it.
QString memberName(const QString& listed)
{
    for (const QLatin1String arrow : {QLatin1String(" -> "), QLatin1String(" link to ")}) {
        const qsizetype at = listed.indexOf(arrow);
        if (at > 0)
            return listed.left(at);
    }
    return listed;
}
} // namespace

namespace {
std::optional<ArchiveEntry> parseListingLine(ArchiveFormat format, const QString& line);
const QRegularExpression& gnuTarListingPattern();
const QRegularExpression& bsdTarListingPattern();

// Reads the archive's listing line by line and hands each entry on: nothing
// is kept here, so a listing of any length is looked at whole.
std::expected<void, ArchiveServiceError> scanListing(const QString& archive, ArchiveFormat format,
                                                     ArchiveCancelToken* cancel,
                                                     const std::function<void(const ArchiveEntry&)>& onEntry)
{
    const auto handler = [&](const QString& line, os::ChildProcess::Channel channel) {
        if (channel != os::ChildProcess::Channel::standardOutput)
            return;
        if (auto entry = parseListingLine(format, line)) {
            if (format == ArchiveFormat::gzip) {
                entry->path = ArchiveService::gunzippedName(archive);
                entry->isDirectory = false;
            }
            onEntry(*entry);
        }
    };
    const auto ran = runArchiveChild(ArchiveCommand::list(archive, format), handler, cancel, 256 * 1024);
    if (!ran)
        return std::unexpected(ran.error());
    return listingOutcome(archive, format, *ran);
}

struct ListedMember {
    QString name; // a link's target left out
    bool isDirectory = false;
    bool isLink = false;
};

// zipinfo's long form with decimal times: mode, version, system, size, type,
// method, time, name. The mode tells a link, which unzip's listing does not.
const QRegularExpression& zipMemberPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\S+)\s+\d+\.\d+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\d{8}\.\d{6} (.+)$)"));
    return pattern;
}

std::optional<ListedMember> parseMemberLine(ArchiveFormat format, const QString& line)
{
    QList<const QRegularExpression*> patterns;
    if (format == ArchiveFormat::zip)
        patterns = {&zipMemberPattern()};
    else
        patterns = {&gnuTarListingPattern(), &bsdTarListingPattern()};
    for (const QRegularExpression* pattern : patterns) {
        const QRegularExpressionMatch match = pattern->match(line);
        if (!match.hasMatch())
            continue;
        const QString mode = match.captured(1);
        ListedMember member;
        member.isLink = mode.startsWith(QLatin1Char('l'));
        member.name = member.isLink && format != ArchiveFormat::zip ? memberName(match.captured(3)) : match.captured(3);
        member.isDirectory = mode.startsWith(QLatin1Char('d')) || member.name.endsWith(QLatin1Char('/'));
        return member;
    }
    return std::nullopt;
}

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
        if (auto member = parseMemberLine(format, line))
            onMember(*member);
    };
    const auto ran = runArchiveChild(command, handler, cancel, 256 * 1024);
    if (!ran)
        return std::unexpected(ran.error());
    return listingOutcome(archive, format, *ran);
}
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
                                                                    ArchiveCancelToken* cancel)
{
    const auto format = ArchiveFormats::detect(archive);
    if (!format)
        return std::unexpected(error(ArchiveServiceError::Kind::unsupportedArchive));

    // Nothing may land outside the chosen folder: look at every name first,
    // however long the listing.
    // A member below a link member would be written wherever the link
    // points; the archive programs refuse it half-way, so it is refused here
    // first, with nothing written.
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
            if (member.isLink)
                links.insert(clean);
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
    const QString base = gunzippedName(archive);
    QString destination;
    for (int counter = 1;; ++counter) {
        const QString name = counter == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(counter);
        const QString candidate = QDir(folder).filePath(name);
        if (somethingAt(candidate))
            continue;
        // mkdir fails when the name was taken meanwhile: never reuse a folder.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) {
            destination = candidate;
            break;
        }
        if (errno != EEXIST)
            return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                         QStringLiteral("The folder “%1” couldn’t be created: %2")
                                             .arg(name, systemSentence(errno))));
    }

    const auto ran = run(ArchiveCommand::extract(archive, *format, destination), onLine, cancel);
    if (!ran) {
        ArchiveServiceError failure = ran.error();
        if (failure.kind == ArchiveServiceError::Kind::cancelled)
            failure.detail = destination;
        return std::unexpected(failure);
    }
    if (!ran->success) {
        // A refused or failed run may have left part of the archive, a
        // hostile link among it, in the folder made for it: that folder is
        // ours and new, so it goes whole (links are removed, never followed).
        ArchiveServiceError failure = toolFailed(*ran);
        failure.kind = QDir(destination).removeRecursively() ? ArchiveServiceError::Kind::extractionFailed
                                                              : ArchiveServiceError::Kind::extractionFailedPartly;
        if (failure.kind == ArchiveServiceError::Kind::extractionFailedPartly)
            failure.detail = destination + QLatin1Char('\n') + failure.detail;
        return std::unexpected(failure);
    }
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
    // The archive grows under a hidden name beside its destination and gets
    // its real name only when complete, never over an existing file. The
    // suffix keeps zip from appending ".zip" to the name it was given.
    QString partial;
    do {
        partial = QDir(folder).filePath(QStringLiteral(".%1.%2.partial")
                                            .arg(name)
                                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    } while (somethingAt(partial));

    const auto ran = run(ArchiveCommand::create(inputs, format, partial), onLine, cancel);
    if (!ran || !ran->success) {
        // The tools say only "write error": a drive left without room,
        // looked at before the partial archive frees it, is told as full.
        const auto space = os::Files::volumeSpace(folder);
        const bool full = ran && space && space->availableBytes < 64 * 1024;
        QFile::remove(partial);
        if (!ran)
            return std::unexpected(ran.error());
        if (full)
            return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                         QStringLiteral("“%1” couldn’t be saved: %2")
                                             .arg(name, os::Files::writeFailure(ENOSPC, target))));
        return std::unexpected(toolFailed(*ran));
    }
    if (const auto renamed = os::Files::exclusiveRename(partial, target); !renamed) {
        const int code = renamed.error();
        QFile::remove(partial);
        if (code == EEXIST)
            return std::unexpected(error(ArchiveServiceError::Kind::outputExists, name));
        return std::unexpected(error(ArchiveServiceError::Kind::fileSystem,
                                     QStringLiteral("“%1” couldn’t be saved: %2").arg(name, systemSentence(code))));
    }
    return {};
}

// ---------------------------------------------------------------- listings

namespace {
// The separators before a member's name are fixed by each tool's layout, so a
// name that begins with spaces keeps them.
const QRegularExpression& zipListingPattern()
{
    // Dates as month-day-year, or year-month-day as Debian's unzip writes
    // them; three spaces after the time.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d+)\s+(?:\d\d-\d\d-\d{4}|\d{4}-\d\d-\d\d)\s+\d\d:\d\d   (.+)$)"));
    return pattern;
}

const QRegularExpression& gzipListingPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+)\s+(\d+)\s+\S+ (.+)$)"));
    return pattern;
}

// GNU tar: mode, owner/group, size, date, time, name. BSD tar: nine fields.
const QRegularExpression& gnuTarListingPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\S+)\s+\S+\s+(\d+)\s+\d{4}-\d\d-\d\d\s+\d\d:\d\d(?::\d\d)? (.+)$)"));
    return pattern;
}

const QRegularExpression& bsdTarListingPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\S+)\s+\S+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\S+ (.+)$)"));
    return pattern;
}

std::optional<ArchiveEntry> parseLineWith(const QString& line, const QList<const QRegularExpression*>& patterns,
                                          int pathGroup, int sizeGroup, int modeGroup)
{
    for (const QRegularExpression* pattern : patterns) {
        const QRegularExpressionMatch match = pattern->match(line);
        if (!match.hasMatch())
            continue;
        ArchiveEntry entry;
        entry.path = match.captured(pathGroup);
        bool ok = false;
        const qint64 size = match.captured(sizeGroup).toLongLong(&ok);
        if (ok)
            entry.sizeBytes = size;
        entry.isDirectory = entry.path.endsWith(QLatin1Char('/'))
                            || (modeGroup > 0 && match.captured(modeGroup).startsWith(QLatin1Char('d')));
        return entry;
    }
    return std::nullopt;
}

std::optional<ArchiveEntry> parseListingLine(ArchiveFormat format, const QString& line)
{
    switch (format) {
    case ArchiveFormat::zip:
        return parseLineWith(line, {&zipListingPattern()}, 2, 1, 0);
    case ArchiveFormat::tar:
    case ArchiveFormat::tarGZ:
        return parseLineWith(line, {&gnuTarListingPattern(), &bsdTarListingPattern()}, 3, 2, 1);
    case ArchiveFormat::gzip:
        break;
    }
    return parseLineWith(line, {&gzipListingPattern()}, 3, 2, 0);
}

QList<ArchiveEntry> parseListingText(ArchiveFormat format, const QString& output)
{
    QList<ArchiveEntry> entries;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (auto entry = parseListingLine(format, line))
            entries << *entry;
    }
    return entries;
}
} // namespace

QList<ArchiveEntry> ArchiveService::parseZipListing(const QString& output)
{
    return parseListingText(ArchiveFormat::zip, output);
}

QList<ArchiveEntry> ArchiveService::parseGzipListing(const QString& output)
{
    return parseListingText(ArchiveFormat::gzip, output);
}

QList<ArchiveEntry> ArchiveService::parseTarListing(const QString& output)
{
    return parseListingText(ArchiveFormat::tar, output);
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
    static const std::pair<const char*, const char*> causes[] = {
        {"No space left on device", "The disk is full."},
        {"Disk quota exceeded", "The disk quota is used up."},
        {"Permission denied", "Permission was denied."},
        {"Read-only file system", "The disk is read-only."},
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
