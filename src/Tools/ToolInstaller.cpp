#include "Tools/ToolInstaller.h"

#include "OS/Paths.h"
#include "Tools/ManagedTool.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolDownloader.h"
#include "Tools/ToolSources.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFutureWatcher>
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

namespace {
using Error = ToolInstaller::InstallError;
using Kind = ToolInstaller::InstallError::Kind;

constexpr int kExtractTimeoutMs = 10 * 60 * 1000;

std::unexpected<Error> fail(Kind kind, const QString& detail = {})
{
    return std::unexpected(Error{kind, detail});
}

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// --- published checksums -------------------------------------------------

// The SHA-256 listed for one of `names` in a "<hex>  <name>" list.
std::optional<QByteArray> listedChecksum(const QByteArray& list, const QStringList& names)
{
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64})\\s+\\*?(\\S.*)$"));
    for (const QByteArray& raw : list.split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw).trimmed());
        if (match.hasMatch() && names.contains(match.captured(2).trimmed()))
            return match.captured(1).toLower().toLatin1();
    }
    return std::nullopt;
}

std::optional<QByteArray> sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

// --- file steps (blocking; run off the GUI thread) --------------------------

ToolInstaller::Result checkHeader(const QString& source, const ManagedTool& tool)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Kind::validationFailed);
    const QByteArray head = file.read(64);
    if (!ManagedTool::accepts(tool.validation, head, file.size(), tool.minBytes))
        return fail(Kind::validationFailed);
    return {};
}

// Copies `source` beside `target` under a working name, sets its mode, then
// renames it over the target, so a failure never costs the working copy.
ToolInstaller::Result placeFile(const QString& source, const QString& target, bool executable)
{
    const QString working = QFileInfo(target).absolutePath() + QStringLiteral("/.qor-install-") + newID();
    auto cleanup = qScopeGuard([&] { QFile::remove(working); });
    QFile in(source);
    if (!in.copy(working))
        return fail(Kind::installFailed, in.errorString());
    if (executable && !QFile::setPermissions(working, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther))
        return fail(Kind::installFailed, QStringLiteral("couldn't make %1 executable").arg(target));
    if (::rename(QFile::encodeName(working).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(Kind::installFailed, errnoText());
    cleanup.dismiss();
    return {};
}

ToolInstaller::Result installFile(const QString& source, const ManagedTool& tool, const QString& folder)
{
    if (auto checked = checkHeader(source, tool); !checked)
        return checked;
    return placeFile(source, folder + QLatin1Char('/') + tool.fileName(),
                     tool.installLocation == ManagedTool::InstallLocation::bin);
}

// Copies a folder tree (plain files and folders; links are not followed).
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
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
    for (const QString& name : top.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(QLatin1String("exiftool"))) {
            root = top.filePath(name);
            break;
        }
    }
    const QString script = root + QStringLiteral("/exiftool");
    const QString lib = root + QStringLiteral("/lib");
    if (root.isEmpty() || !QFileInfo(script).isFile() || !QFileInfo::exists(lib))
        return fail(Kind::extractionFailed);
    if (auto checked = checkHeader(script, tool); !checked)
        return checked;

    // The script and its library folder are replaced together: the new
    // library is staged first, and the old pair stays until both are ready.
    const QString staged = folder + QStringLiteral("/.qor-lib-") + newID();
    auto dropStaged = qScopeGuard([&] { QDir(staged).removeRecursively(); });
    if (!copyTree(lib, staged))
        return fail(Kind::platform, QStringLiteral("Couldn't copy ExifTool's “lib” folder into %1.").arg(folder));
    if (auto placed = placeFile(script, folder + QStringLiteral("/exiftool"), true); !placed)
        return placed;
    const QString target = folder + QStringLiteral("/lib");
    const QString retired = folder + QStringLiteral("/.qor-lib-old-") + newID();
    const bool hadOld = QFileInfo::exists(target);
    if (hadOld && !QDir().rename(target, retired))
        return fail(Kind::installFailed, QStringLiteral("couldn't replace %1").arg(target));
    if (!QDir().rename(staged, target)) {
        if (hadOld)
            QDir().rename(retired, target);
        return fail(Kind::installFailed, QStringLiteral("couldn't replace %1").arg(target));
    }
    dropStaged.dismiss();
    if (hadOld)
        QDir(retired).removeRecursively();
    return {};
}

ToolInstaller::Result installPayload(const ManagedTool& tool, const QString& downloaded, const QString& folder,
                                     const std::optional<QByteArray>& expectedSha256)
{
    auto removeDownload = qScopeGuard([&] { QFile::remove(downloaded); });
    if (expectedSha256 && sha256Of(downloaded) != *expectedSha256)
        return fail(Kind::validationFailed);

    errno = 0;
    if (!QDir().mkpath(folder))
        return fail(Kind::installFailed,
                    QStringLiteral("couldn't use %1 — %2").arg(folder, errno ? errnoText() : QStringLiteral("not a folder")));

    using P = ManagedTool::Payload;
    if (tool.payload == P::binary)
        return installFile(downloaded, tool, folder);

    const bool tarball = tool.payload == P::exiftoolTarball;
    const auto extracted =
        tarball ? ToolInstaller::extract(downloaded, QStringLiteral("/usr/bin/tar"),
                                         [&](const QString& x) {
                                             return QStringList{QStringLiteral("-xzf"), downloaded, QStringLiteral("-C"), x};
                                         })
                : ToolInstaller::extract(downloaded, QStringLiteral("/usr/bin/unzip"), [&](const QString& x) {
                      return QStringList{QStringLiteral("-o"), QStringLiteral("-q"), downloaded, QStringLiteral("-d"), x};
                  });
    if (!extracted)
        return std::unexpected(extracted.error());
    auto removeExtracted = qScopeGuard([&] { QDir(*extracted).removeRecursively(); });

    if (tarball)
        return installExiftool(*extracted, tool, folder);
    if (tool.payload == P::zip) {
        const QString candidate = *extracted + QLatin1Char('/') + tool.id;
        if (!QFileInfo::exists(candidate))
            return fail(Kind::extractionFailed);
        return installFile(candidate, tool, folder);
    }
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
    InstallRun(const ManagedTool& tool, QObject* context, ToolInstaller::Progress progress,
               ToolInstaller::Completion done)
        : QObject(context), m_tool(tool), m_progress(std::move(progress)), m_done(std::move(done))
    {
        m_downloader = new ToolDownloader([this](double fraction) { report(fraction); }, this);
    }

    ~InstallRun() override
    {
        if (!m_downloaded.isEmpty())
            QFile::remove(m_downloaded);
    }

    void start()
    {
        const auto word = ToolInstaller::processorWord(ToolInstaller::machineName());
        const auto url = word ? ManagedTool::downloadURL(m_tool.id, *word) : std::nullopt;
        if (!url)
            return finish(fail(Kind::badURL));
        m_url = *url;
        m_arch = *word;
        m_downloader->download(m_url, [this](const ToolDownloader::FileResult& file) {
            if (!file)
                return finish(fail(Kind::downloadFailed, file.error()));
            m_downloaded = *file;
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
        if (m_tool.id == QLatin1String("yt-dlp")) {
            const QUrl list = m_url.resolved(QUrl(QStringLiteral("SHA2-256SUMS")));
            return compareWith(list, {m_url.fileName()});
        }
        if (m_tool.id == QLatin1String("rclone")) {
            const auto versionURL = ToolSources::address(ToolSources::rcloneHost(), QStringLiteral("/version.txt"));
            if (!versionURL)
                return finish(fail(Kind::badURL));
            m_downloader->fetchText(*versionURL, [this](const ToolDownloader::TextResult& text) {
                if (!text)
                    return finish(fail(Kind::downloadFailed, checksumFailure(text.error())));
                static const QRegularExpression versionWord(QStringLiteral("\\b(v\\d+(?:\\.\\d+)*(?:-[0-9A-Za-z.]+)?)\\s*$"));
                const auto match = versionWord.match(QString::fromUtf8(*text).trimmed());
                if (!match.hasMatch())
                    return finish(fail(Kind::validationFailed));
                const QString version = match.captured(1);
                const auto list =
                    ToolSources::address(ToolSources::rcloneHost(), QLatin1Char('/') + version + QStringLiteral("/SHA256SUMS"));
                if (!list)
                    return finish(fail(Kind::badURL));
                compareWith(*list, {m_url.fileName(),
                                    QStringLiteral("rclone-%1-linux-%2.zip").arg(version, m_arch)});
            });
            return;
        }
        runPayload(std::nullopt);
    }

    static QString checksumFailure(const QString& why)
    {
        return QStringLiteral("couldn't get the published checksums (%1)").arg(why);
    }

    void compareWith(const QUrl& list, const QStringList& names)
    {
        m_downloader->fetchText(list, [this, names](const ToolDownloader::TextResult& text) {
            if (!text)
                return finish(fail(Kind::downloadFailed, checksumFailure(text.error())));
            const auto expected = listedChecksum(*text, names);
            if (!expected)
                return finish(fail(Kind::validationFailed));
            runPayload(expected);
        });
    }

    void runPayload(const std::optional<QByteArray>& expected)
    {
        const QString folder = m_tool.installLocation == ManagedTool::InstallLocation::models
                                   ? ModelsFolder::current() + QStringLiteral("/whisper")
                                   : ManagedToolPaths::appBinFolder();
        // The worker owns the download from here and removes it.
        const QString downloaded = std::exchange(m_downloaded, QString());
        auto* watcher = new QFutureWatcher<ToolInstaller::Result>(this);
        connect(watcher, &QFutureWatcher<ToolInstaller::Result>::finished, this,
                [this, watcher] { finish(watcher->result()); });
        watcher->setFuture(QtConcurrent::run(installPayload, m_tool, downloaded, folder, expected));
    }

    void finish(const ToolInstaller::Result& result)
    {
        if (!m_downloaded.isEmpty())
            QFile::remove(std::exchange(m_downloaded, QString()));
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
    auto* run = new InstallRun(tool, context, std::move(progress), std::move(done));
    // Callers always hear back later, never from inside this call.
    QMetaObject::invokeMethod(run, [run] { run->start(); }, Qt::QueuedConnection);
}

std::expected<QString, ToolInstaller::InstallError>
ToolInstaller::extract(const QString& archive, const QString& program,
                       const std::function<QStringList(const QString&)>& args)
{
    Q_UNUSED(archive);
    const QString folder = os::Paths::temporary() + QStringLiteral("/qor-extract-") + newID();
    if (!QDir().mkpath(folder))
        return fail(Kind::platform, QStringLiteral("Couldn't create the folder “%1”.").arg(folder));
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = args(folder);
    spec.timeLimitMs = kExtractTimeoutMs;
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
    const QStringList pieces = version.trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return std::nullopt;
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!integer.match(pieces[i]).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qlonglong value = pieces[i].toLongLong(&ok);
        if (!ok || value < INT_MIN || value > INT_MAX)
            return std::nullopt;
        numbers[i] = int(value);
    }
    const auto [year, month, day] = numbers;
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
    return std::nullopt;
}

QString ToolInstaller::machineName()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return {};
    return QString::fromLatin1(names.machine);
}

QString ToolInstaller::mergedPATH(const std::optional<QString>& inherited, const QStringList& prepending)
{
    const QStringList existing = inherited.value_or(QString()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QSet<QString> seen(existing.begin(), existing.end());
    QStringList front;
    for (const QString& folder : prepending) {
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        front << folder;
    }
    const QStringList all = front + existing;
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
    env.insert(pathKey, mergedPATH(inherited, {binFolder, os::Paths::home() + QStringLiteral("/.local/bin"),
                                               QStringLiteral("/usr/local/bin")}));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    return env;
}
