/*
 * Downloads a tool or speech model, checks it and puts it in its folder. An InstallRun drives the
 * sequence from its own thread: download, checksum list where the tool has one, then the blocking
 * file work on a worker thread, with each step started by the callback of the one before and
 * failures leading to the same finish. New files are built under hidden names in the destination
 * folder and renamed into place, which keeps the rename within one folder. The remaining functions
 * work out release dates, processor names and the environment for running the tools.
 */
#include "Tools/ToolInstaller.h"

#include "OS/FutureCall.h"
#include "OS/Paths.h"
#include "Tools/ManagedTool.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolDownloader.h"
#include "Tools/ToolSources.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QPointer>
#include "OS/ChildProcess.h"
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTimeZone>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
using Error = ToolInstaller::InstallError;
using Kind = ToolInstaller::InstallError::Kind;

constexpr int kExtractTimeoutMs = 10 * 60 * 1000;

std::unexpected<Error> fail(Kind kind, const QString& detail = {})
{
    return std::unexpected(Error{kind, detail});
}

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Reads the errno of the moment, so it has to be called before other calls can change it; code
// that cleans up first saves this text beforehand.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// --- published checksums -------------------------------------------------

// The SHA-256 listed for one of `names` in a "<hex>  <name>" list.
std::optional<QByteArray> listedChecksum(const QByteArray& list, const QStringList& names)
{
    // Accepts both forms sha256sum writes, with or without the star before the name. Lines of
    // another shape are skipped, and the first listed line that carries one of the names wins. The
    // sum is lowercased because it is later compared as text with the lowercase output of toHex.
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64})\\s+\\*?(\\S.*)$"));
    for (const QByteArray& raw : list.split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw).trimmed());
        if (match.hasMatch() && names.contains(match.captured(2).trimmed()))
            return match.captured(1).toLower().toLatin1();
    }
    return std::nullopt;
}

// Copies `source` into the new file `target` (never replacing one) and
// gives the SHA-256 of the bytes written, so what is checked is what stays.
std::expected<QByteArray, QString> copyHashing(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return std::unexpected(in.errorString());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::unexpected(out.errorString());
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (true) {
        // An empty chunk means either the end of the file or a read error, so the error state
        // decides which. Without that test a half-read source would pass as complete.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                return std::unexpected(in.errorString());
            break;
        }
        hash.addData(chunk);
        if (out.write(chunk) != chunk.size())
            return std::unexpected(out.errorString());
    }
    // Buffered bytes reach the system here, so a late write error is caught before the hash is
    // returned as that of a finished file.
    if (!out.flush())
        return std::unexpected(out.errorString());
    return hash.result().toHex();
}

// --- file steps (blocking; run off the GUI thread) --------------------------

ToolInstaller::Result checkHeader(const QString& source, const ManagedTool& tool)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Kind::validationFailed);
    // The test gets the first 64 bytes, the size of the whole file and the tool's minimum size. A
    // file shorter than 64 bytes simply gives a shorter head.
    const QByteArray head = file.read(64);
    if (!ManagedTool::accepts(tool.validation, head, file.size(), tool.minBytes))
        return fail(Kind::validationFailed);
    return {};
}

bool makeExecutable(const QString& path)
{
    // This is mode 0755: the owner may write, everyone may read and run.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
}

// Copies `source` beside the tool's place under a working name, checks the
// copy (checksum, header), sets its mode, then renames it over the target,
// so a failure never costs the working copy.
ToolInstaller::Result installFile(const QString& source, const ManagedTool& tool, const QString& folder,
                                  const std::optional<QByteArray>& expectedSha256 = std::nullopt)
{
    const QString target = folder + QLatin1Char('/') + tool.fileName();
    const QString working = folder + QStringLiteral("/.qor-install-") + newID();
    // Removes the working copy on each early return below. It is dismissed after the rename, when
    // that name no longer exists.
    auto cleanup = qScopeGuard([&] { QFile::remove(working); });
    const auto hash = copyHashing(source, working);
    if (!hash)
        return fail(Kind::installFailed, hash.error());
    // Without an expected sum the header check below is the sole test of the content.
    if (expectedSha256 && *hash != *expectedSha256)
        return fail(Kind::validationFailed);
    if (auto checked = checkHeader(working, tool); !checked)
        return checked;
    const bool executable = tool.installLocation == ManagedTool::InstallLocation::bin;
    // Programs get 0755 and other files 0644. The mode is set before the rename, so the target
    // name never shows a program that can't be run yet.
    if (executable ? !makeExecutable(working)
                   : !QFile::setPermissions(working, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ReadGroup | QFileDevice::ReadOther))
        return fail(Kind::installFailed, QStringLiteral("couldn't set the permissions of %1").arg(target));
    if (::rename(QFile::encodeName(working).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(Kind::installFailed, errnoText());
    cleanup.dismiss();
    return {};
}

// Copies a folder tree (plain files and folders; links are not followed).
bool copyTree(const QString& from, const QString& to)
{
    // Stops at the first failure and leaves what it has copied, so the caller removes the partial
    // tree. QFile::copy refuses an existing target, which is why the destination should be a new
    // folder.
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // A link is left out without counting as a failure.
        if (entry.isSymLink())
            continue;
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

ToolInstaller::Result installExiftool(const QString& extracted, const ManagedTool& tool, const QString& folder)
{
    const QDir top(extracted);
    if (!top.exists())
        return fail(Kind::platform, QStringLiteral("The unpacked download couldn't be read."));
    QString root;
    // The download unpacks into a folder of its own whose name may carry more than "exiftool", so
    // the first entry by name with that prefix is taken.
    for (const QString& name : top.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(QLatin1String("exiftool"))) {
            root = top.filePath(name);
            break;
        }
    }
    const QString script = root + QStringLiteral("/exiftool");
    const QString lib = root + QStringLiteral("/lib");
    // The empty root is tested first: with no match, the two paths above would be "/exiftool" and
    // "/lib" on the system itself.
    if (root.isEmpty() || !QFileInfo(script).isFile() || !QFileInfo::exists(lib))
        return fail(Kind::extractionFailed);
    // Checked before staging, so a wrong download costs no copying; the staged copy is checked
    // again because that is the one that will run.
    if (auto checked = checkHeader(script, tool); !checked)
        return checked;

    // The script and its library are staged together in one folder of their
    // own; "exiftool" and "lib" are links through ".exiftool-current", which
    // one rename switches to the new folder, so the pair always matches.
    const QString stagedName = QStringLiteral(".exiftool-") + newID();
    const QString staged = folder + QLatin1Char('/') + stagedName;
    // Until the current link is switched, an early return deletes the staged folder. After the
    // switch that link depends on it, and undoSwitch takes over the removal.
    auto dropStaged = qScopeGuard([&] { QDir(staged).removeRecursively(); });
    if (!QDir().mkpath(staged) || !copyTree(lib, staged + QStringLiteral("/lib")))
        return fail(Kind::platform, QStringLiteral("Couldn't copy ExifTool's “lib” folder into %1.").arg(folder));
    const QString stagedScript = staged + QStringLiteral("/exiftool");
    if (const auto copied = copyHashing(script, stagedScript); !copied)
        return fail(Kind::installFailed, copied.error());
    if (auto checked = checkHeader(stagedScript, tool); !checked)
        return checked;
    if (!makeExecutable(stagedScript))
        return fail(Kind::installFailed, QStringLiteral("couldn't make %1 executable").arg(stagedScript));

    const QString current = folder + QStringLiteral("/.exiftool-current");
    const auto linkTarget = [](const QString& path) { return QFileInfo(path).symLinkTarget(); };
    const auto isLinkTo = [](const QString& path, const QString& to) {
        // symLinkTarget gives an absolute path and follows one link, not the chain. So "lib"
        // holding ".exiftool-current/lib" compares equal to that path inside the tools folder,
        // whichever staged folder the current link leads to.
        return QFileInfo(path).isSymLink() && QFile::symLinkTarget(path) == QFileInfo(to).absoluteFilePath();
    };
    // Puts a link named `name` to `to` in place with one rename.
    const auto placeLink = [&](const QString& name, const QByteArray& to) -> bool {
        // symlink fails when the name is taken, so the link is made under a fresh name and renamed
        // over the old one. The rename replaces an existing link itself, not what it points to,
        // but it can't replace a real folder.
        const QString temporary = folder + QStringLiteral("/.qor-link-") + newID();
        if (::symlink(to.constData(), QFile::encodeName(temporary).constData()) != 0)
            return false;
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData()) != 0) {
            QFile::remove(temporary);
            return false;
        }
        return true;
    };
    // Read before the switch, since afterwards the link no longer tells where the old copy is. It
    // stays empty on a first installation.
    const QString previous = QFileInfo(current).isSymLink() ? linkTarget(current) : QString();
    // The link holds a bare folder name, so it is resolved relative to the tools folder. Where
    // "exiftool" and "lib" already are links through it, this one rename puts the new version in
    // use.
    if (!placeLink(current, QFile::encodeName(stagedName)))
        return fail(Kind::installFailed, QStringLiteral("couldn't switch to the new ExifTool — %1").arg(errnoText()));
    dropStaged.dismiss();

    // A copy installed before the links existed: its library folder goes
    // aside first; if that fails, nothing visible has changed.
    const QString scriptPath = folder + QStringLiteral("/exiftool");
    const QString libPath = folder + QStringLiteral("/lib");
    // Points the current link back to the old folder, or removes it when there was none, before
    // deleting the staged folder, so that the link doesn't lead to a deleted one.
    const auto undoSwitch = [&] {
        if (previous.isEmpty())
            QFile::remove(current);
        else
            placeLink(current, QFile::encodeName(QFileInfo(previous).fileName()));
        QDir(staged).removeRecursively();
    };
    QString retired;
    // After an earlier installation by this code "lib" is already the right link and the whole
    // block is skipped.
    if (!isLinkTo(libPath, current + QStringLiteral("/lib"))) {
        // A real folder has to be moved out of the way because a link can't be renamed over it. A
        // link to somewhere else needs no such step.
        if (QFileInfo(libPath).isDir() && !QFileInfo(libPath).isSymLink()) {
            retired = folder + QStringLiteral("/.qor-lib-old-") + newID();
            if (::rename(QFile::encodeName(libPath).constData(), QFile::encodeName(retired).constData()) != 0) {
                // The reason is saved before undoSwitch, whose own system calls may overwrite
                // errno.
                const QString why = errnoText();
                undoSwitch();
                return fail(Kind::installFailed, QStringLiteral("couldn't replace %1 — %2").arg(libPath, why));
            }
        }
        if (!placeLink(libPath, QByteArrayLiteral(".exiftool-current/lib"))) {
            const QString why = errnoText();
            // The old library gets its name back before the switch is undone, so the earlier copy
            // is whole again.
            if (!retired.isEmpty())
                ::rename(QFile::encodeName(retired).constData(), QFile::encodeName(libPath).constData());
            undoSwitch();
            return fail(Kind::installFailed, QStringLiteral("couldn't replace %1 — %2").arg(libPath, why));
        }
    }
    // Unlike the library folder, an older plain script file needs no moving aside: the rename
    // replaces it in one step.
    if (!isLinkTo(scriptPath, current + QStringLiteral("/exiftool"))
        && !placeLink(scriptPath, QByteArrayLiteral(".exiftool-current/exiftool")))
        return fail(Kind::installFailed, QStringLiteral("couldn't replace %1 — %2").arg(scriptPath, errnoText()));
    // Old copies are deleted only now that both links are in place. The outcome is ignored, since
    // leftovers don't make the new installation fail.
    if (!retired.isEmpty())
        QDir(retired).removeRecursively();
    if (!previous.isEmpty() && QFileInfo(previous).fileName() != stagedName)
        QDir(previous).removeRecursively();
    return {};
}

// Runs on a worker thread and chooses the route by payload: a plain binary goes straight to
// installFile, an archive is unpacked first. The scope guards remove the download, the checked
// copy and the unpacked folder on whichever path returns.
ToolInstaller::Result installPayload(const ManagedTool& tool, const QString& downloaded, const QString& folder,
                                     const std::optional<QByteArray>& expectedSha256)
{
    auto removeDownload = qScopeGuard([&] { QFile::remove(downloaded); });

    // mkpath may fail without setting errno, for instance when a plain file has the folder's name.
    // Clearing it first keeps an old, unrelated error out of the message.
    errno = 0;
    if (!QDir().mkpath(folder))
        return fail(Kind::installFailed,
                    QStringLiteral("couldn't use %1 — %2").arg(folder, errno ? errnoText() : QStringLiteral("not a folder")));

    using P = ManagedTool::Payload;
    // No separate checked copy is needed here, because installFile hashes its own working copy and
    // compares that.
    if (tool.payload == P::binary)
        return installFile(downloaded, tool, folder, expectedSha256);

    // An archive with a published checksum is copied once into a private
    // file, checked there, and unpacked from that same copy.
    QString archive = downloaded;
    const QString checkedCopy = folder + QStringLiteral("/.qor-archive-") + newID();
    // Set up even when no copy is made; removing a file that doesn't exist changes nothing.
    auto removeCheckedCopy = qScopeGuard([&] { QFile::remove(checkedCopy); });
    if (expectedSha256) {
        const auto hash = copyHashing(downloaded, checkedCopy);
        if (!hash)
            return fail(Kind::installFailed, hash.error());
        if (*hash != *expectedSha256)
            return fail(Kind::validationFailed);
        // The argument lambdas below hold this variable by reference, so they unpack the checked
        // copy.
        archive = checkedCopy;
    }

    // Unpacked beside the destination too: an unpacked tool is several
    // times its download, more than a small machine's memory-backed runtime
    // folder holds.
    const bool tarball = tool.payload == P::exiftoolTarball;
    const auto extracted =
        tarball ? ToolInstaller::extract(archive, QStringLiteral("/usr/bin/tar"),
                                         [&](const QString& x) {
                                             return QStringList{QStringLiteral("-xzf"), archive, QStringLiteral("-C"), x};
                                         },
                                         folder)
                : ToolInstaller::extract(archive, QStringLiteral("/usr/bin/unzip"),
                                         [&](const QString& x) {
                                             // With -o unzip overwrites without asking, as there
                                             // is nobody to answer a prompt; -q keeps its output
                                             // short.
                                             return QStringList{QStringLiteral("-o"), QStringLiteral("-q"), archive,
                                                                QStringLiteral("-d"), x};
                                         },
                                         folder);
    if (!extracted)
        return std::unexpected(extracted.error());
    auto removeExtracted = qScopeGuard([&] { QDir(*extracted).removeRecursively(); });

    if (tarball)
        return installExiftool(*extracted, tool, folder);
    // Here the program is expected at the top of the archive under exactly the tool's id. No sum
    // is passed on, because the published one belongs to the archive and would not match a file
    // from inside it.
    if (tool.payload == P::zip) {
        const QString candidate = *extracted + QLatin1Char('/') + tool.id;
        if (!QFileInfo::exists(candidate))
            return fail(Kind::extractionFailed);
        return installFile(candidate, tool, folder);
    }
    // Other archives may hold the program in a subfolder, so the whole tree is searched, hidden
    // entries included, and the first entry named exactly like the tool's id is installed.
    QDirIterator walk(*extracted, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString entry = walk.next();
        if (walk.fileName() == tool.id)
            return installFile(entry, tool, folder);
    }
    return fail(Kind::extractionFailed);
}

// --- one installation, driven from the GUI thread ----------------------------

class InstallRun : public QObject {
public:
    // The context is the parent, so destroying it destroys the run and the downloader below it,
    // and the completion is then not called. File work already started on the worker still runs to
    // its end.
    InstallRun(const ManagedTool& tool, QObject* context, ToolInstaller::Progress progress,
               ToolInstaller::Completion done)
        : QObject(context), m_tool(tool), m_progress(std::move(progress)), m_done(std::move(done))
    {
        m_downloader = new ToolDownloader([this](double fraction) { report(fraction); }, this);
    }

    ~InstallRun() override
    {
        // Covers the time between the end of the download and the start of the worker, while the
        // checksum is fetched. Earlier the downloader removes its own partial file, later the
        // worker does.
        if (!m_downloaded.isEmpty())
            QFile::remove(m_downloaded);
    }

    void start()
    {
        // An unknown processor and a tool without an address for this one both leave the URL empty
        // and end as badURL.
        const auto word = ToolInstaller::processorWord(ToolInstaller::machineName());
        const auto url = word ? ManagedTool::downloadURL(m_tool.id, *word) : std::nullopt;
        if (!url)
            return finish(fail(Kind::badURL));
        m_url = *url;
        m_arch = *word;
        // Downloads are large (a speech model is hundreds of megabytes): they
        // go to a private partial file on disk beside their destination,
        // never to the memory-backed runtime folder.
        errno = 0;
        // The folder has to exist before the download starts, because the partial file is created
        // inside it.
        if (!QDir().mkpath(installFolder()))
            return finish(fail(Kind::installFailed,
                               QStringLiteral("couldn't use %1 — %2")
                                   .arg(installFolder(), errno ? errnoText() : QStringLiteral("not a folder"))));
        m_downloader->download(m_url, installFolder(), [this](const ToolDownloader::FileResult& file) {
            if (!file)
                return finish(fail(Kind::downloadFailed, file.error()));
            m_downloaded = *file;
            // A server that sends no length causes no progress reports, so the end is reported
            // here in either case.
            report(1.0);
            fetchChecksum();
        });
    }

private:
    void report(double fraction)
    {
        if (m_progress)
            m_progress(fraction);
    }

    // yt-dlp and rclone publish SHA-256 lists beside their downloads; a
    // program that will be run later is installed only when it matches.
    void fetchChecksum()
    {
        if (m_tool.checksum == ManagedTool::Checksum::listBeside) {
            // Resolving a bare name replaces the last part of the path: ".../latest/tool" becomes
            // ".../latest/SHA2-256SUMS" on the same host.
            const QUrl list = m_url.resolved(QUrl(QStringLiteral("SHA2-256SUMS")));
            return compareWith(list, {m_url.fileName()});
        }
        if (m_tool.checksum == ManagedTool::Checksum::rcloneRelease) {
            const auto versionURL = ToolSources::address(ToolSources::rcloneHost(), QStringLiteral("/version.txt"));
            if (!versionURL)
                return finish(fail(Kind::badURL));
            m_downloader->fetchText(*versionURL, [this](const ToolDownloader::TextResult& text) {
                if (!text)
                    return finish(fail(Kind::downloadFailed, checksumFailure(text.error())));
                // Takes the version word at the end of the text: "rclone v1.2.3" gives "v1.2.3",
                // and the list is then asked for at "/v1.2.3/SHA256SUMS". A suffix such as
                // "-beta.4" is kept. Text without such a word ends the installation.
                static const QRegularExpression versionWord(QStringLiteral("\\b(v\\d+(?:\\.\\d+)*(?:-[0-9A-Za-z.]+)?)\\s*$"));
                const auto match = versionWord.match(QString::fromUtf8(*text).trimmed());
                if (!match.hasMatch())
                    return finish(fail(Kind::validationFailed));
                const QString version = match.captured(1);
                const auto list =
                    ToolSources::address(ToolSources::rcloneHost(), QLatin1Char('/') + version + QStringLiteral("/SHA256SUMS"));
                if (!list)
                    return finish(fail(Kind::badURL));
                // Either name may match: the one in the download address, or the one with the
                // version in it, such as "rclone-v1.2.3-linux-amd64.zip".
                compareWith(*list, {m_url.fileName(),
                                    QStringLiteral("rclone-%1-linux-%2.zip").arg(version, m_arch)});
            });
            return;
        }
        // Tools without a published list go on with no sum, leaving the size and header checks.
        runPayload(std::nullopt);
    }

    static QString checksumFailure(const QString& why)
    {
        return QStringLiteral("couldn't get the published checksums (%1)").arg(why);
    }

    // Nothing is compared here yet: the listed sum is looked up and handed to the worker, which
    // holds it against its own copy of the download.
    void compareWith(const QUrl& list, const QStringList& names)
    {
        m_downloader->fetchText(list, [this, names](const ToolDownloader::TextResult& text) {
            if (!text)
                return finish(fail(Kind::downloadFailed, checksumFailure(text.error())));
            const auto expected = listedChecksum(*text, names);
            // A list that doesn't name the file stops the installation instead of letting it go on
            // unchecked.
            if (!expected)
                return finish(fail(Kind::validationFailed));
            runPayload(expected);
        });
    }

    QString installFolder() const
    {
        return m_tool.installLocation == ManagedTool::InstallLocation::models
                   ? ModelsFolder::current() + QStringLiteral("/whisper")
                   : ManagedToolPaths::appBinFolder();
    }

    void runPayload(const std::optional<QByteArray>& expected)
    {
        // Asked for again, as the models folder may have been changed during the download. That
        // works even across volumes, because the worker copies the download rather than renaming
        // it.
        const QString folder = installFolder();
        // The worker owns the download from here and removes it.
        const QString downloaded = std::exchange(m_downloaded, QString());
        // QtConcurrent copies the arguments, so the worker uses nothing that belongs to this
        // object, which may be destroyed while it runs.
        os::whenFinished(this, QtConcurrent::run(installPayload, m_tool, downloaded, folder, expected),
                         [this](const ToolInstaller::Result& result) { finish(result); });
    }

    void finish(const ToolInstaller::Result& result)
    {
        if (!m_downloaded.isEmpty())
            QFile::remove(std::exchange(m_downloaded, QString()));
        // The completion is moved into a local first, so it may destroy the context, and this run
        // with it, while it is being called. deleteLater is needed because finish is often reached
        // from inside a callback of the downloader, a child of this object.
        const auto done = std::move(m_done);
        deleteLater();
        if (done)
            done(result);
    }

    ManagedTool m_tool;
    ToolInstaller::Progress m_progress;
    ToolInstaller::Completion m_done;
    ToolDownloader* m_downloader = nullptr;
    QUrl m_url;
    QString m_arch;
    QString m_downloaded;
};
} // namespace

QString ToolInstaller::InstallError::message() const
{
    // The platform detail is already a full sentence and is shown as it is, while the download and
    // install details follow a fixed opening. Three kinds ignore the detail.
    switch (kind) {
    case Kind::downloadFailed:
        return QStringLiteral("Download failed: ") + detail;
    case Kind::installFailed:
        return QStringLiteral("Couldn't install: ") + detail;
    case Kind::badURL:
        return QStringLiteral("The download source is misconfigured.");
    case Kind::extractionFailed:
        return QStringLiteral("Couldn't unpack the download.");
    case Kind::validationFailed:
        return QStringLiteral("The download doesn't look like the real tool — not installed.");
    case Kind::platform:
        return detail;
    }
    return detail;
}

void ToolInstaller::install(const ManagedTool& tool, QObject* context, Progress progress, Completion done)
{
    // The run deletes itself in finish. If the context goes before the queued call is delivered,
    // Qt drops that call along with the run.
    auto* run = new InstallRun(tool, context, std::move(progress), std::move(done));
    // Callers always hear back later, never from inside this call.
    QMetaObject::invokeMethod(run, [run] { run->start(); }, Qt::QueuedConnection);
}

// Blocks until the program ends. On success the caller owns the returned folder and has to remove
// it; on failure it is removed here, with whatever was unpacked so far.
std::expected<QString, ToolInstaller::InstallError>
ToolInstaller::extract(const QString& archive, const QString& program,
                       const std::function<QStringList(const QString&)>& args, const QString& besides)
{
    Q_UNUSED(archive);
    const QString folder = besides + QStringLiteral("/.qor-extract-") + newID();
    if (!QDir().mkpath(folder))
        return fail(Kind::platform, QStringLiteral("Couldn't create the folder “%1”.").arg(folder));
    os::ChildSpec spec;
    spec.program = program;
    // The archive reaches the program through this list, which the caller builds once the new
    // folder's name is known.
    spec.arguments = args(folder);
    spec.timeLimitMs = kExtractTimeoutMs;
    // SIGKILL can't be caught or ignored. A gentler signal would gain nothing, since a
    // half-unpacked folder is deleted anyway.
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    spec.outputBound = 64 * 1024;
    if (!os::ChildProcess::run(spec).succeeded()) {
        QDir(folder).removeRecursively();
        return fail(Kind::extractionFailed);
    }
    return folder;
}

std::optional<QDateTime> ToolInstaller::releaseDate(const QString& version)
{
    // Reads versions that are dates: "2024.03.15" gives 15 March 2024, midnight UTC. Pieces after
    // the third are ignored, so "2024.03.15.1" gives the same day.
    const QStringList pieces = version.trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return std::nullopt;
    // Whole pieces must be digits with an optional sign, so "15-beta" gives nothing rather than
    // 15.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!integer.match(pieces[i]).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qlonglong value = pieces[i].toLongLong(&ok);
        // Checked before narrowing to int, which could otherwise turn a huge number into one that
        // passes the range test below.
        if (!ok || value < INT_MIN || value > INT_MAX)
            return std::nullopt;
        numbers[i] = int(value);
    }
    const auto [year, month, day] = numbers;
    // Day 31 passes for each month on purpose of the step below: "2023.02.30" becomes 1 February
    // plus 29 days, which is 2 March 2023.
    if (year < 2000 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // Days past the month's end roll into the next month.
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), QTimeZone::utc());
}

std::optional<QString> ToolInstaller::processorWord(const QString& machine)
{
    if (machine == QLatin1String("x86_64"))
        return QStringLiteral("amd64");
    if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        return QStringLiteral("arm64");
    // Other processors, and the empty name machineName returns when uname fails, have no word, and
    // the installation then ends as badURL.
    return std::nullopt;
}

QString ToolInstaller::machineName()
{
    // uname tells what the running kernel reports, not what this program was built for.
    struct utsname names {};
    if (::uname(&names) != 0)
        return {};
    return QString::fromLatin1(names.machine);
}

QString ToolInstaller::mergedPATH(const std::optional<QString>& inherited, const QStringList& prepending)
{
    // Empty entries are dropped; in a PATH they would stand for the current directory.
    const QStringList existing = inherited.value_or(QString()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QSet<QString> seen(existing.begin(), existing.end());
    QStringList front;
    for (const QString& folder : prepending) {
        // A folder that is already inherited keeps its place instead of moving to the front. With
        // "/usr/bin:/usr/local/bin" inherited, putting "/a" and "/usr/local/bin" first gives
        // "/a:/usr/bin:/usr/local/bin". Repeats among the new folders are dropped too.
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        front << folder;
    }
    const QStringList all = front + existing;
    // Reached when there was no usable PATH and nothing to add, so that system programs can still
    // be found.
    if (all.isEmpty())
        return QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    return all.join(QLatin1Char(':'));
}

os::ProcessEnvironment ToolInstaller::environment(const QString& binFolder, const os::ProcessEnvironment& base)
{
    const QString pathKey = QStringLiteral("PATH");
    const std::optional<QString> inherited =
        base.contains(pathKey) ? std::optional<QString>(base.value(pathKey)) : std::nullopt;
    os::ProcessEnvironment env = base;
    // The managed folder comes first, so its copy of a tool is found before a system one, unless
    // the inherited PATH already lists that folder further back.
    env.insert(pathKey, mergedPATH(inherited, {binFolder, os::Paths::home() + QStringLiteral("/.local/bin"),
                                               QStringLiteral("/usr/local/bin")}));
    // LC_ALL outranks LANG and the other locale variables, so the tools' messages and number
    // formats don't change with the user's language.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    return env;
}
