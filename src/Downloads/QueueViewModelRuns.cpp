// How the download queue runs its items: one at a time through yt-dlp,
// following the output, retrying with another browser's sign-in where that
// may help, and ending each item with a message, advice and a fix. The
// items and commands are in QueueViewModel.cpp.
#include "QueueViewModel.h"

#include "App/AppSettings.h"
#include "Downloads/Activity/ActivityEntriesModel.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

namespace {
const QString kDownloading = QStringLiteral("Downloading…");
const QLatin1String kTracebackStart("Traceback (most recent call last):");

QString queueLastPathComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString queueWithoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Accepts only web links, read strictly: a link is never turned into an option.
std::optional<QUrl> queueWebLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!YTDLPArgumentBuilder::isAcceptableLink(url))
        return std::nullopt;
    return url;
}

// Debian's yt-dlp may end with a bare Python traceback instead of an
// "ERROR:" line (a browser's cookie store that cannot be read, for one).
// Gives the exception line, the last unindented line after the traceback.
// yt-dlp's own error lines start with "ERROR:"; a notice that merely
// mentions an error ("Got error: … Retrying (1/10)...") is not one, nor is a
// line that carries a site's title.
bool isQueueErrorLine(const QString& line)
{
    static const QRegularExpression mark(QStringLiteral("^\\s*ERROR:"), QRegularExpression::CaseInsensitiveOption);
    return mark.match(line).hasMatch();
}

// The file a line says yt-dlp writes: a format it downloads, or what a
// post-processor makes of it ("[ExtractAudio] Destination: …", "[Merger]
// Merging formats into "…"").
std::optional<QString> queueWrittenFile(const QString& line)
{
    static const QRegularExpression written(
        QStringLiteral("^\\[\\w+\\] (?:Destination: (.+)|Merging formats into \"(.+)\")$"));
    const QRegularExpressionMatch match = written.match(line.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.hasCaptured(1) ? match.captured(1) : match.captured(2);
}

// yt-dlp begins each entry (the one video, or each of a playlist) with this
// line once it has chosen the formats.
bool queueStartsEntry(const QString& line)
{
    static const QRegularExpression start(QStringLiteral("^\\[info\\] .*: Downloading \\d+ format\\(s\\):"));
    return start.match(line).hasMatch();
}

std::optional<QString> queueTracebackException(const QStringList& output)
{
    qsizetype start = -1;
    for (qsizetype i = output.size() - 1; i >= 0; --i) {
        if (output.at(i).contains(kTracebackStart)) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    std::optional<QString> exception;
    for (qsizetype i = start + 1; i < output.size(); ++i) {
        const QString& line = output.at(i);
        if (!line.isEmpty() && !line.at(0).isSpace() && !line.trimmed().isEmpty())
            exception = line.trimmed();
    }
    return exception;
}
} // namespace

const QStringList QueueViewModel::signInWallMarkers = {
    QStringLiteral("sign in to confirm"), QStringLiteral("this video is age-restricted"),
    QStringLiteral("confirm your age"),   QStringLiteral("account cookies"),
    QStringLiteral("login required"),     QStringLiteral("use --cookies"),
};

const QStringList QueueViewModel::cookieFailureMarkers = {
    QStringLiteral("cookies.binarycookies"), QStringLiteral("cookies database"), QStringLiteral("cookie database"),
    QStringLiteral("failed to decrypt"),     QStringLiteral("cannot decrypt"),   QStringLiteral("safe storage"),
    QStringLiteral("failed to load cookies"), QStringLiteral("could not find firefox"),
};

std::optional<SignInBrowser> QueueViewModel::rememberedBrowser() const
{
    if (!m_settings)
        return std::nullopt;
    const auto raw = m_settings->defaults().string(QString::fromLatin1(AppSettings::keyRememberedSignInBrowser));
    if (!raw)
        return std::nullopt;
    return os::fromRawValue<SignInBrowser>(*raw);
}

QList<SignInBrowser> QueueViewModel::installedBrowsers() const
{
    return m_installedBrowsers ? m_installedBrowsers() : QList<SignInBrowser>{};
}

void QueueViewModel::startNextIfIdle()
{
    if (m_runningID)
        return;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).state.kind != DownloadItemState::Kind::queued)
            continue;
        const auto own = m_builders.constFind(m_items.at(i).id);
        if (own != m_builders.constEnd()) {
            start(i, *own);
        } else if (m_requestBuilder) {
            start(i, *m_requestBuilder);
        }
        return;
    }
}

void QueueViewModel::start(int index, const RequestMaker& maker)
{
    DownloadItem& item = m_items[index];
    const auto link = queueWebLink(item.url);
    if (!link) {
        item.state = DownloadItemState::failed(QStringLiteral("Invalid URL"));
        Q_EMIT itemsChanged();
        startNextIfIdle();
        return;
    }
    const QUuid id = item.id;
    m_runningID = id;
    markBatchStarted(item.batchID);
    item.state = DownloadItemState::running();
    item.title = kDownloading;
    m_recentOutput.clear();
    m_entryFiles.clear();
    m_fullDriveLeftovers.clear();
    Q_EMIT itemsChanged();

    const QString folder = m_settings ? m_settings->downloadFolderURL() : os::Paths::downloads();
    const RequestMaker makerCopy = maker; // `maker` may live in m_builders, which run() can change
    // yt-dlp names the files itself: on a drive formatted for Windows, or
    // one that refuses names with ':', it is told to give names such a
    // drive takes, as every other writer there does. Found off this thread.
    const quint64 token = ++m_startToken;
    os::whenFinished(this, QtConcurrent::run([folder] {
        if (!os::Files::nameRule(folder).windows && os::Files::takesName(folder, QStringLiteral(":")))
            return DriveNames::any;
        return os::Files::takesName(folder, QStringLiteral("\u00e9")) ? DriveNames::noReservedCharacters
                                                                       : DriveNames::asciiOnly;
    }), [this, token, folder, id, makerCopy, link = *link](DriveNames driveNames) {
        // A cancel, or a later start of the same item, took over meanwhile.
        if (token != m_startToken) {
            if (m_runningID == id && indexOf(id) >= 0
                && m_items.at(indexOf(id)).state.kind != DownloadItemState::Kind::running) {
                m_runningID.reset();
                startNextIfIdle();
            }
            return;
        }
        run(folder, id, makerCopy, link, driveNames);
    });
}

void QueueViewModel::run(const QString& folder, const QUuid& id, const RequestMaker& maker, const QUrl& link,
                         DriveNames driveNames)
{
    int index = indexOf(id);
    if (index < 0 || m_items.at(index).state.kind != DownloadItemState::Kind::running) {
        if (m_runningID == id)
            m_runningID.reset();
        startNextIfIdle();
        return;
    }

    DownloadRequest request = maker(link, folder);
    request.driveNames = driveNames;
    const bool on = m_settings && m_settings->safariCookiesEnabled();

    SignInProgress progress;
    const auto existing = m_signIn.constFind(id);
    if (existing == m_signIn.constEnd()) {
        progress.routes = BrowserSignIn::routes(on, rememberedBrowser(), installedBrowsers());
        progress.index = 0;
        progress.enabled = on;
    } else {
        progress = *existing;
        const bool currentIsAnonymous = progress.index >= 0 && progress.index < progress.routes.size()
            && progress.routes.at(progress.index) == SignInRoute::anonymous();
        if (!on && !currentIsAnonymous) {
            progress.routes = {SignInRoute::anonymous()};
            progress.index = 0;
            progress.enabled = false;
            progress.lastWasSignIn = false;
        }
    }
    m_signIn.insert(id, progress);
    if (progress.index >= 0 && progress.index < progress.routes.size())
        request.signInRoute = progress.routes.at(progress.index);

    QPointer<QueueViewModel> self(this);
    // Filled in once the run has its id; every callback runs later than that.
    auto tag = std::make_shared<quint64>(0);
    auto onLine = [self, id, tag](const QString& line) {
        QMetaObject::invokeMethod(self.data(), [self, id, tag, line] {
            if (self)
                self->handleLine(line, id, *tag);
        }, Qt::QueuedConnection);
    };
    auto onProgress = [self, id, tag](const YTDLPProgress& reading) {
        QMetaObject::invokeMethod(self.data(), [self, id, tag, reading] {
            if (self)
                self->handleProgress(reading, id, *tag);
        }, Qt::QueuedConnection);
    };
    auto onExit = [self, id, tag](int status, const QString& startError) {
        QMetaObject::invokeMethod(self.data(), [self, id, tag, status, startError] {
            if (self)
                self->handleExit(status, startError, id, *tag);
        }, Qt::QueuedConnection);
    };

    auto handle = m_service->run(request, onLine, onProgress, onExit);
    if (handle) {
        *tag = handle->runID;
        m_runningHandle = *handle;
        m_listeningRun = handle->runID;
        return;
    }
    index = indexOf(id);
    if (index >= 0) {
        m_items[index].state = DownloadItemState::failed(handle.error().message);
        Q_EMIT itemsChanged();
    }
    m_runningHandle.reset();
    m_runningID.reset();
    startNextIfIdle();
}

DownloadItem* QueueViewModel::listenedItem(const QUuid& id, quint64 run)
{
    if (m_listeningRun != run)
        return nullptr;
    const int index = indexOf(id);
    return index < 0 ? nullptr : &m_items[index];
}

void QueueViewModel::handleLine(const QString& line, const QUuid& id, quint64 run)
{
    DownloadItem* listened = listenedItem(id, run);
    if (!listened)
        return;
    DownloadItem& item = *listened;
    item.lastLine = line;

    const std::optional<int> currentBefore = item.playlist ? item.playlist->current : std::nullopt;
    if (!item.playlist) {
        bool startsPlaylist = PlaylistProgress::parseItemCounter(line).has_value();
        static const QLatin1String marker("[download] Downloading playlist:");
        if (line.startsWith(marker) && !line.mid(marker.size()).trimmed().isEmpty())
            startsPlaylist = true;
        if (startsPlaylist)
            item.playlist = PlaylistProgress(QString(), {});
    }
    if (item.playlist) {
        item.playlist->apply(line);
        // A line changes the entry running before it and the one running after it.
        syncPlaylistRows(id, currentBefore, item.playlist->current);
    }

    m_recentOutput.append(line);
    while (m_recentOutput.size() > recentOutputLimit)
        m_recentOutput.removeFirst();
    if (queueStartsEntry(line))
        m_entryFiles.clear();
    else if (const auto written = queueWrittenFile(line); written && m_entryFiles.size() < 64)
        m_entryFiles.append(*written);
    else if (isQueueErrorLine(line) && BrowserSignIn::saysDriveIsFull(line) && m_fullDriveLeftovers.size() < 256) {
        // yt-dlp goes on with a playlist's next entry: what this one wrote is
        // kept aside until the run ends.
        m_fullDriveLeftovers += m_entryFiles;
        m_entryFiles.clear();
    }

    if ((!item.destinationLine || item.destinationLine->isEmpty()) && line.contains(QLatin1String("Destination:"))) {
        QString path = line;
        path.remove(QStringLiteral("[download] Destination:"));
        item.destinationLine = queueLastPathComponent(path.trimmed());
    }
    Q_EMIT itemsChanged();
}

void QueueViewModel::handleProgress(const YTDLPProgress& reading, const QUuid& id, quint64 run)
{
    DownloadItem* listened = listenedItem(id, run);
    if (!listened)
        return;
    DownloadItem& item = *listened;
    if (reading.percent) {
        item.progressPercent = *reading.percent;
        if (item.playlist) {
            item.playlist->updatePercent(*reading.percent);
            syncPlaylistRows(id, item.playlist->current);
        }
    }
    if (reading.speed)
        item.speed = *reading.speed;
    if (reading.eta)
        item.eta = *reading.eta;
    if (reading.destination) {
        const QString name = queueLastPathComponent(*reading.destination);
        item.destinationLine = name;
        if (item.title == kDownloading || item.title.isEmpty())
            item.title = queueWithoutExtension(name);
    } else if (reading.statusLine && item.title == kDownloading) {
        item.title = *reading.statusLine;
    }
    Q_EMIT itemsChanged();
}

void QueueViewModel::handleExit(int status, const QString& startError, const QUuid& id, quint64 run)
{
    endRun(status, startError, id, run);
    // The end closes every entry that never ran.
    syncPlaylistRows(id, std::nullopt, std::nullopt, true);
}

void QueueViewModel::endRun(int status, const QString& startError, const QUuid& id, quint64 run)
{
    if (m_runningHandle && m_runningHandle->runID == run) {
        m_runningHandle.reset();
        if (m_runningID == id)
            m_runningID.reset();
    }
    if (m_listeningRun != run) {
        // An earlier run of an item queued again: only its slot mattered.
        startNextIfIdle();
        return;
    }
    m_listeningRun.reset();
    removeFullDriveLeftovers();
    const int index = indexOf(id);
    if (index >= 0 && !startError.isEmpty() && m_items.at(index).state.kind == DownloadItemState::Kind::running) {
        m_items[index].state = DownloadItemState::failed(startError);
        Q_EMIT itemsChanged();
        startNextIfIdle();
        return;
    }
    if (index < 0) {
        startNextIfIdle();
        return;
    }
    DownloadItem& item = m_items[index];
    if (item.state.kind != DownloadItemState::Kind::running) {
        if (item.playlist) {
            item.playlist->finish(status == 0);
            Q_EMIT itemsChanged();
        }
        startNextIfIdle();
        return;
    }

    if (status == 0) {
        if (item.playlist)
            item.playlist->finish(true);
        item.state = DownloadItemState::completed();
        item.progressPercent = 100.0;
        const auto progress = m_signIn.constFind(id);
        if (progress != m_signIn.constEnd() && progress->index >= 0 && progress->index < progress->routes.size()) {
            const SignInRoute route = progress->routes.at(progress->index);
            if (route.isBrowser() && m_settings)
                m_settings->setRememberedSignInBrowser(os::rawValue(route.browser));
        }
        m_signIn.remove(id);
        Q_EMIT itemsChanged();
        startNextIfIdle();
        return;
    }

    QStringList errorLines;
    for (const QString& line : std::as_const(m_recentOutput)) {
        if (isQueueErrorLine(line))
            errorLines.append(line);
    }
    if (const auto exception = queueTracebackException(m_recentOutput))
        errorLines << kTracebackStart << *exception;
    const bool playlistStarted = item.playlist && item.playlist->doneCount() > 0;

    if (shouldTryNextRoute(id, errorLines.join(QLatin1Char('\n')), playlistStarted)) {
        updateItem(index);
        return;
    }
    if (item.playlist) {
        item.playlist->finish(false);
        // yt-dlp ends with 1 when any entry failed: what was saved is kept and
        // shown, and the failed entries carry their own reasons.
        if (item.playlist->doneCount() > 0) {
            item.playlist->partial = true;
            item.state = DownloadItemState::completed();
            item.progressPercent = 100.0;
            m_signIn.remove(id);
            Q_EMIT itemsChanged();
            startNextIfIdle();
            return;
        }
    }
    fail(index, id, status, m_recentOutput.join(QLatin1Char('\n')));
    startNextIfIdle();
}

bool QueueViewModel::shouldTryNextRoute(const QUuid& id, const QString& errorText, bool playlistStarted)
{
    const auto it = m_signIn.find(id);
    if (it == m_signIn.end())
        return false;
    SignInProgress progress = *it;

    const QString lower = errorText.toLower();
    const bool hasRoute = progress.index >= 0 && progress.index < progress.routes.size();
    const bool browserRoute = hasRoute && progress.routes.at(progress.index).isBrowser();
    const bool wall = BrowserSignIn::containsAny(lower, signInWallMarkers);
    // A traceback while reading a browser's cookies is a cookie failure too.
    const bool cookieFailure = BrowserSignIn::containsAny(lower, cookieFailureMarkers)
        || (browserRoute && lower.contains(QString(kTracebackStart).toLower()));
    const bool safariBlocked = BrowserSignIn::isSafariCookieBlocked(errorText);
    const bool signInProblem = wall || cookieFailure;

    if (browserRoute && cookieFailure && m_settings
        && rememberedBrowser() == progress.routes.at(progress.index).browser)
        m_settings->setRememberedSignInBrowser(std::nullopt);

    if (wall)
        progress.evidence.signInWall = true;
    if (safariBlocked)
        progress.evidence.safariBlocked = true;
    progress.lastWasSignIn = signInProblem;

    bool next = false;
    if (signInProblem && !playlistStarted && progress.index + 1 < progress.routes.size()) {
        ++progress.index;
        next = true;
    }
    *it = progress;
    return next;
}

void QueueViewModel::removeFullDriveLeftovers()
{
    if (m_fullDriveLeftovers.isEmpty())
        return;
    // Nothing of an entry that failed for a full drive stays: neither the
    // formats it downloaded, nor the cut-short file ffmpeg was merging or
    // converting them into, under its own name or yt-dlp's ".temp" one.
    // Only files inside the download folder, off this thread.
    const QString folder =
        QDir::cleanPath(m_settings ? m_settings->downloadFolderURL() : os::Paths::downloads()) + QLatin1Char('/');
    QStringList paths;
    for (const QString& written : std::as_const(m_fullDriveLeftovers)) {
        const QString path = QDir::cleanPath(written);
        if (!path.startsWith(folder))
            continue;
        const QFileInfo info(path);
        QString temp = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".temp");
        if (!info.suffix().isEmpty())
            temp += QLatin1Char('.') + info.suffix();
        paths << path << path + QStringLiteral(".part") << temp;
    }
    m_fullDriveLeftovers.clear();
    if (!paths.isEmpty())
        (void)QtConcurrent::run([paths] {
            for (const QString& path : paths)
                QFile::remove(path);
        });
}

void QueueViewModel::fail(int index, const QUuid& id, int exitCode, const QString& output)
{
    QString message;
    for (qsizetype i = m_recentOutput.size() - 1; i >= 0; --i) {
        const QString& line = m_recentOutput.at(i);
        if (!isQueueErrorLine(line))
            continue;
        // "ERROR:" as a word: the "Error:" inside a Python exception name
        // ("FileNotFoundError: …") stays part of the message.
        static const QRegularExpression prefix(QStringLiteral("(?<![A-Za-z])ERROR:"),
                                               QRegularExpression::CaseInsensitiveOption);
        QString text = line;
        text.remove(prefix);
        message = BrowserSignIn::withoutReportBoilerplate(text);
        break;
    }
    if (message.isEmpty()) {
        if (const auto exception = queueTracebackException(m_recentOutput))
            message = *exception;
    }
    if (message.isEmpty())
        message = QStringLiteral("yt-dlp exited with code ") + QString::number(exitCode);
    // A drive that ran out of room is told as such, not in Python's words.
    // Only the tool's own error lines say so: any other line may carry a
    // title that says anything.
    bool full = std::any_of(m_recentOutput.cbegin(), m_recentOutput.cend(), [](const QString& line) {
        return isQueueErrorLine(line) && BrowserSignIn::saysDriveIsFull(line);
    });
    if (const auto exception = queueTracebackException(m_recentOutput))
        full = full || BrowserSignIn::saysDriveIsFull(*exception);
    if (full) {
        message = os::Files::writeFailure(ENOSPC);
        // yt-dlp keeps the partial file to resume; on a full drive it only
        // takes the room the user needs, so it goes. Only files inside the
        // download folder, off this thread.
        const QString folder =
            QDir::cleanPath(m_settings ? m_settings->downloadFolderURL() : os::Paths::downloads()) + QLatin1Char('/');
        static const QLatin1String marker("[download] Destination:");
        QStringList partials;
        for (const QString& line : std::as_const(m_recentOutput)) {
            if (!line.startsWith(marker))
                continue;
            const QString path = QDir::cleanPath(line.mid(marker.size()).trimmed()) + QStringLiteral(".part");
            if (path.startsWith(folder))
                partials.append(path);
        }
        if (!partials.isEmpty())
            (void)QtConcurrent::run([partials] {
                for (const QString& path : partials)
                    QFile::remove(path);
            });
    }

    DownloadItem& item = m_items[index];
    const auto progress = m_signIn.contains(id) ? std::optional<SignInProgress>(m_signIn.take(id)) : std::nullopt;
    const bool playlistStarted = item.playlist && item.playlist->doneCount() > 0;
    if (progress && progress->lastWasSignIn && !playlistStarted) {
        const QUrl link(item.url, QUrl::StrictMode);
        const auto advice = BrowserSignIn::signInAdvice(link.isValid() ? std::optional<QUrl>(link) : std::nullopt,
                                                        progress->evidence, installedBrowsers(), progress->enabled);
        if (advice) {
            item.fix = advice->fix;
            item.state = DownloadItemState::failed(advice->text + QStringLiteral("\n\n") + message);
            Q_EMIT itemsChanged();
            return;
        }
    }
    if (const auto advice = BrowserSignIn::failureAdvice(output))
        item.state = DownloadItemState::failed(*advice + QStringLiteral("\n\n") + message);
    else
        item.state = DownloadItemState::failed(message);
    Q_EMIT itemsChanged();
}
