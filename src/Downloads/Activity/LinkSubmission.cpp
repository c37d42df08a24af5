/*
 * Turns the text in the link field into downloads. Each edit passes through linkTextChanged(),
 * which extracts the links and feeds the model; download() then routes a single link by its kind,
 * and submitLinks() handles several as one batch. Direct files go to the file manager, while a
 * media page is first probed for being a file, then checked for being a playlist, and only then
 * queued. Probes and checks answer later, so the single-link steps compare the link they began
 * with to the field before acting.
 */
#include "LinkSubmission.h"

#include "App/AppSettings.h"
#include "Downloads/Activity/MainViewModel.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "OS/FutureCall.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

namespace {
// Runs `work` on the GUI thread unless `guard` has gone by then.
template <class F>
void onMainThread(QPointer<QObject> guard, F work)
{
    // Posting to the application object runs the work in the main thread's event loop. The guard
    // is tested there, inside the queued call, so an object destroyed between posting and running
    // just drops the work.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, work = std::move(work)]() mutable {
            if (guard)
                work();
        },
        Qt::QueuedConnection);
}

const QString alreadyDownloading = QStringLiteral("That file is already downloading.");

// Why a playlist check gave no answer, as the one line under the field.
QString playlistCheckFailure(const YTDLPPlaylistService::PlaylistError& error)
{
    const QString text = error.message();
    if (text == QLatin1String("Playlist load timed out"))
        return QStringLiteral("Checking this link took too long, so nothing was downloaded. "
                              "Press Download to try again.");
    // yt-dlp's last error line is the reason; what comes before it is noise.
    QString reason;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Searches from the last line up and stops at the first "ERROR:" line with text after it;
    // mid(6) cuts off those six characters. An "ERROR:" line with nothing behind it leaves the
    // reason empty, so the search goes on upwards.
    for (qsizetype i = lines.size() - 1; i >= 0 && reason.isEmpty(); --i) {
        if (lines.at(i).trimmed().startsWith(QLatin1String("ERROR:")))
            reason = lines.at(i).trimmed().mid(6);
    }
    // With no usable error line the last line of output stands in, or a fixed phrase if there was
    // no output at all.
    if (reason.isEmpty())
        reason = lines.isEmpty() ? QStringLiteral("no reason was given") : lines.last();
    // The plain sentence is the message; yt-dlp's own line only stands in
    // where no advice reads it.
    if (const auto advice = BrowserSignIn::failureAdvice(text))
        return QStringLiteral("Couldn't check this link, so nothing was downloaded. ") + *advice;
    reason = BrowserSignIn::withoutReportBoilerplate(reason);
    return QStringLiteral("Couldn't check this link, so nothing was downloaded: ") + reason;
}
} // namespace

LinkSubmission::LinkSubmission(MainViewModel& model, QueueViewModel& queue, FileDownloadManager& files,
                               AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_queue(queue)
    , m_files(files)
    , m_settings(settings)
{
    m_prober = [this](const QUrl& url, double timeout, std::function<void(ProbeResult)> done) {
        LinkProbe::probe(url, timeout, this, std::move(done));
    };
    connect(&m_model, &MainViewModel::changed, this, &LinkSubmission::changed);
    // Single shot: each check starts the timer once, and it opens the sheet at most once for that
    // check.
    m_checkTimer.setSingleShot(true);
    connect(&m_checkTimer, &QTimer::timeout, this, &LinkSubmission::showSheetWhileChecking);
}

void LinkSubmission::setUrlText(const QString& text)
{
    // Setting the same text again still goes through while an error is shown, since that is what
    // clears the error.
    if (text == m_urlText && !m_inputError)
        return;
    m_urlText = text;
    linkTextChanged();
}

// One link found among other words is returned without those words. With none or several the raw
// text comes back, so callers that need a single link must look at the count first.
QString LinkSubmission::currentLink() const { return m_links.size() == 1 ? m_links.first() : m_urlText; }

QList<DownloadRouting::Target> LinkSubmission::targets() const
{
    QList<DownloadRouting::Target> result;
    for (const auto& link : m_links)
        result.append(DownloadRouting::classify(link));
    return result;
}

int LinkSubmission::mediaPageCount() const
{
    int count = 0;
    for (const auto& target : targets())
        count += target.kind == DownloadRouting::Target::Kind::mediaPage ? 1 : 0;
    return count;
}

void LinkSubmission::linkTextChanged()
{
    m_inputError.reset();
    // The links must be refreshed before the test below, because currentLink() reads them.
    m_links = LinkProbe::extractLinks(m_urlText, false);
    // A check of a link no longer in the field is of no use: it ends now.
    if (!m_checkedLink.isEmpty() && currentLink().trimmed() != m_checkedLink && m_model.playlistLoading) {
        m_checkTimer.stop();
        m_checkedLink.clear();
        // The sheet is closed only if the running check opened it; one that was open for another
        // reason stays.
        if (std::exchange(m_sheetWhileChecking, false))
            m_model.showPlaylistSheet = false;
        m_model.cancelPlaylistLoading();
    }
    // Several links never take part in playlist recognition.
    m_model.urlString = m_links.size() < 2 ? currentLink() : QString();
    m_model.urlDidChange(); // emits the model's change, which is ours too
}

void LinkSubmission::setInputError(std::optional<QString> message)
{
    m_inputError = std::move(message);
    Q_EMIT changed();
}

void LinkSubmission::setProbing(bool probing)
{
    m_probing = probing;
    Q_EMIT changed();
}

// False means the manager did not take the file, which callers report as already downloading.
bool LinkSubmission::enqueueFile(const QUrl& url, const std::optional<QString>& filename,
                                 const std::optional<QUuid>& batchID)
{
    return m_files.enqueue(url, filename, batchID);
}

void LinkSubmission::download()
{
    // A running playlist check would otherwise queue the same link a second time.
    if (m_probing || m_model.playlistLoading)
        return;
    if (m_links.size() >= 2) {
        submitLinks();
        return;
    }
    const auto target = DownloadRouting::classify(currentLink());
    switch (target.kind) {
    case DownloadRouting::Target::Kind::directFile:
        // The field is emptied only once the file has been accepted; on refusal the link stays
        // there beside the error.
        if (enqueueFile(target.url, std::nullopt, std::nullopt))
            setUrlText(QString());
        else
            setInputError(alreadyDownloading);
        break;
    case DownloadRouting::Target::Kind::unusable: setInputError(target.message); break;
    case DownloadRouting::Target::Kind::mediaPage:
        // A link already known to be a playlist skips the file probe and goes straight to the
        // playlist sheet.
        if (m_model.playlistDetected)
            downloadMediaPage();
        else
            probeThenDownload(target.url);
        break;
    }
}

void LinkSubmission::probeThenDownload(const QUrl& url)
{
    // The link is remembered because the user can edit the field while the probe runs.
    const QString remembered = currentLink();
    setProbing(true);
    QPointer<QObject> guard(this);
    m_prober(url, probeTimeout, [this, guard, url, remembered](ProbeResult result) {
        if (!guard)
            return;
        // Probing ends before the link is compared, so the button works again even when the answer
        // is dropped as outdated.
        setProbing(false);
        if (currentLink() != remembered)
            return;
        // A failed probe is not an error here: without a clear "it's a file", the link goes on as
        // a media page.
        if (result && result->isFile) {
            if (enqueueFile(url, result->filename, std::nullopt))
                setUrlText(QString());
            else
                setInputError(alreadyDownloading);
            return;
        }
        downloadMediaPage();
    });
}

void LinkSubmission::downloadMediaPage()
{
    const QString trimmed = currentLink().trimmed();
    const auto url = MainViewModel::parsedURL(trimmed);
    if (!url) {
        setInputError(QStringLiteral("Please enter a valid URL."));
        return;
    }
    m_model.urlString = trimmed;
    // A known playlist opens the sheet at once and loads into it. Other links are checked in the
    // background first, with no sheet yet.
    if (m_model.playlistDetected || m_model.playlistEnabled) {
        m_model.playlistEnabled = true;
        m_model.showPlaylistSheet = true;
        m_model.notifyChanged();
        m_model.loadPlaylist(*url, false);
        return;
    }
    // Set by hand before the check starts, so that download() and canDownload() refuse a second
    // press meanwhile.
    m_model.playlistLoading = true;
    m_model.playlistLoadError.reset();
    m_model.notifyChanged();
    QPointer<QObject> guard(this);
    // A listing may take longer than the short check on a busy machine: it
    // runs on, and once the short check has passed the sheet shows it
    // loading, so a playlist is never quietly taken for one video.
    m_model.startPlaylistCheck(*url, MainViewModel::playlistLoadTimeout,
                              [this, guard, trimmed](YTDLPPlaylistService::Result result) {
                                  // The answer is always queued to the main thread, so even an
                                  // immediate one is handled after the lines below have set the
                                  // checked link and started the timer.
                                  onMainThread(guard, [this, result = std::move(result), trimmed]() {
                                      handlePlaylistCheck(result, trimmed);
                                  });
                              });
    m_checkedLink = trimmed;
    m_sheetWhileChecking = false;
    // The timeout is in seconds and the timer wants milliseconds, so 1.5 would become 1500.
    m_checkTimer.start(int(playlistCheckTimeout * 1000));
}

void LinkSubmission::showSheetWhileChecking()
{
    // The timer may fire when the check is over or the field has changed; the sheet opens only for
    // a check still running on the link in the field.
    if (!m_model.playlistLoading || m_checkedLink.isEmpty() || currentLink().trimmed() != m_checkedLink)
        return;
    m_sheetWhileChecking = true;
    m_model.showPlaylistSheet = true;
    m_model.notifyChanged();
}

void LinkSubmission::handlePlaylistCheck(const YTDLPPlaylistService::Result& result, const QString& link)
{
    // The check's bookkeeping is undone before any of the outcomes below, so every early return
    // leaves the page ready for another press.
    m_checkTimer.stop();
    m_checkedLink.clear();
    const bool sheetShown = std::exchange(m_sheetWhileChecking, false);
    m_model.playlistLoading = false;
    // The field moved on while the check ran: this answer is about another link.
    if (currentLink().trimmed() != link) {
        m_model.notifyChanged();
        return;
    }
    // Without an answer the link may be a whole playlist: starting it as one
    // video could fetch every entry, so nothing starts and the user hears why.
    if (!result) {
        if (sheetShown && m_model.showPlaylistSheet)
            m_model.showPlaylistSheet = false;
        m_model.notifyChanged();
        setInputError(playlistCheckFailure(result.error()));
        return;
    }
    // A playlist needs at least two items; one that lists a single entry is queued as one video.
    if (result->isPlaylist && result->items.size() >= 2) {
        m_model.playlistEnabled = true;
        m_model.playlistDetected = true;
        m_model.playlistItems = result->items;
        // A folder name already present is kept. Only an empty one is filled from the playlist's
        // title, or "Playlist" if it has none.
        if (m_model.playlistFolderName.isEmpty())
            m_model.playlistFolderName = result->title.value_or(QStringLiteral("Playlist"));
        m_model.showPlaylistSheet = true;
        m_model.notifyChanged();
        return;
    }
    // The link is one video after all: the waiting sheet goes.
    if (sheetShown && m_model.showPlaylistSheet)
        m_model.showPlaylistSheet = false;
    m_model.notifyChanged();
    queueSingle(link);
}

// The choices are copied into the closure, which the queue calls with the source and folder. They
// are taken with playlist handling off.
void LinkSubmission::queueSingle(const QString& link)
{
    const DownloadChoices choices = currentChoices(false);
    m_queue.enqueue(link, [choices](const QUrl& source, const QString& folder) {
        return choices.request(source, folder);
    });
    setUrlText(QString());
}

void LinkSubmission::submitLinks()
{
    // The copy comes first because emptying the field extracts the links anew and leaves m_links
    // without them.
    const QStringList copy = m_links;
    setUrlText(QString());
    setProbing(true);
    QPointer<QObject> guard(this);
    probeMediaLinks(copy, [this, guard, copy](QHash<QString, LinkProbe::Result> probes) {
        if (!guard)
            return;
        setProbing(false);
        // One batch id is made after all probes are in, and every link accepted below shares it.
        // The choices too are read at this point, not when the button was pressed.
        const QUuid batch = m_queue.makeBatch();
        int skipped = 0;
        for (const auto& link : copy) {
            const auto target = DownloadRouting::classify(link);
            switch (target.kind) {
            case DownloadRouting::Target::Kind::directFile:
            case DownloadRouting::Target::Kind::mediaPage: {
                // Only media pages are probed, so a direct file has no entry here. A page whose
                // probe failed has none either and is queued as media.
                const auto probe = probes.constFind(link);
                const bool isFile = target.kind == DownloadRouting::Target::Kind::directFile
                    || (probe != probes.cend() && probe->isFile);
                if (isFile) {
                    // A direct file passes no name; a page that proved to be a file passes the
                    // name its probe reported. The probe can be read there because only a found
                    // one makes isFile true for a media page.
                    const auto name = target.kind == DownloadRouting::Target::Kind::directFile
                        ? std::optional<QString>()
                        : probe->filename;
                    // The batch is marked as started only when a file is accepted. Refused files
                    // are counted, so two refusals among five links give "2 of those were already
                    // downloading".
                    if (enqueueFile(target.url, name, batch))
                        m_queue.markBatchStarted(batch);
                    else
                        ++skipped;
                } else {
                    const DownloadChoices choices = currentChoices(false);
                    m_queue.enqueue(
                        link,
                        [choices](const QUrl& source, const QString& folder) {
                            return choices.request(source, folder);
                        },
                        batch);
                }
                break;
            }
            case DownloadRouting::Target::Kind::unusable: break;
            }
        }
        if (skipped > 0)
            setInputError(QString::number(skipped)
                          + QStringLiteral(" of those were already downloading and were left as they are."));
    });
}

// Probes all media pages at once and calls `done` a single time, with the results keyed by link.
// Failed probes leave no entry but still count as answered.
void LinkSubmission::probeMediaLinks(const QStringList& links,
                                     std::function<void(QHash<QString, LinkProbe::Result>)> done)
{
    struct Group {
        int pending = 0;
        QHash<QString, LinkProbe::Result> results;
        std::function<void(QHash<QString, LinkProbe::Result>)> done;
    };
    // The callbacks share ownership of the group, which keeps it alive after this method returns
    // and until the last answer.
    auto group = std::make_shared<Group>();
    group->done = std::move(done);
    QList<std::pair<QString, QUrl>> media;
    for (const auto& link : links) {
        const auto target = DownloadRouting::classify(link);
        if (target.kind == DownloadRouting::Target::Kind::mediaPage)
            media.append({link, target.url});
    }
    // With nothing to probe no callback would ever bring the count to zero, so `done` is called
    // right away, before this method returns.
    if (media.isEmpty()) {
        group->done({});
        return;
    }
    // The full count is set before the first probe starts. Counting up inside the loop would let a
    // probe that answers at once reach zero early: with three links it must go 3, 2, 1, 0. The
    // counter is a plain int, so answers must arrive on one thread.
    group->pending = int(media.size());
    for (const auto& [link, url] : media) {
        m_prober(url, probeTimeout, [group, link](ProbeResult result) {
            if (result)
                group->results.insert(link, *result);
            if (--group->pending == 0)
                group->done(group->results);
        });
    }
}

void LinkSubmission::startPlaylistDownload()
{
    // Takes the link from the model, where linkTextChanged() or downloadMediaPage() put it; with
    // several links in the field it is empty and nothing starts.
    const QString link = m_model.urlString.trimmed();
    if (link.isEmpty())
        return;
    std::optional<PlaylistProgress> progress;
    if (m_model.playlistEnabled) {
        // Progress lists only the ticked entries, in the order of the playlist.
        QStringList titles;
        for (const auto& item : m_model.playlistItems) {
            if (item.selected)
                titles << item.title;
        }
        progress = PlaylistProgress(m_model.playlistFolderName, titles);
    }
    // Link, titles and choices must all be read before the field is emptied below, as that also
    // empties the model's link.
    const DownloadChoices choices = currentChoices(true);
    m_queue.enqueue(
        link, [choices](const QUrl& source, const QString& folder) { return choices.request(source, folder); },
        std::nullopt, progress);
    setUrlText(QString());
}

QString LinkSubmission::decodeText(const QByteArray& bytes)
{
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Reads 0 past the end, so input shorter than a byte order mark matches neither test below.
    const auto byte = [&bytes](int i) { return bytes.size() > i ? quint8(bytes[i]) : 0; };
    // The bytes FF and FE never occur in valid UTF-8, so marked UTF-16 text always gets past the
    // first attempt. mid(2) drops the mark itself.
    if (byte(0) == 0xFF && byte(1) == 0xFE)
        return QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    if (byte(0) == 0xFE && byte(1) == 0xFF)
        return QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    // Latin-1 gives every byte a character, so this last resort cannot fail: a lone E9 is invalid
    // as UTF-8 and becomes "é" here.
    return QString::fromLatin1(bytes);
}

void LinkSubmission::importLinks(const QStringList& paths)
{
    // Files are read and searched on a worker thread; the links join the
    // field's when they are back.
    os::whenFinished(this, QtConcurrent::run([paths] {
        // More than any list of links; a larger file is read no further.
        constexpr qint64 readLimit = 64 * 1024 * 1024;
        QStringList found;
        for (const auto& path : paths) {
            QFile file(path);
            // A file that can't be opened or read is passed over, and the others still count.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.read(readLimit);
            if (file.error() != QFileDevice::NoError)
                continue;
            const bool csv = QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
            for (const auto& link : LinkProbe::extractLinks(decodeText(bytes), csv)) {
                if (!found.contains(link))
                    found << link;
            }
        }
        return found;
    }), [this](const QStringList& found) {
        // The field is read again now, not when the import began, so links typed meanwhile are
        // kept. They come first, followed by the new ones without duplicates.
        QStringList list = LinkProbe::extractLinks(m_urlText, false);
        for (const QString& link : found) {
            if (!list.contains(link))
                list << link;
        }
        // The error appears only when the field holds no link either; otherwise the links already
        // there are simply kept.
        if (list.isEmpty()) {
            setInputError(QStringLiteral("No web links were found in that file."));
            return;
        }
        // The field is rewritten with one link per line, which drops any other words that stood in
        // it.
        m_urlText = list.join(QLatin1Char('\n'));
        linkTextChanged();
    });
}

DownloadChoices LinkSubmission::currentChoices(bool includePlaylist) const
{
    return DownloadChoices::current(m_model, m_settings, includePlaylist);
}

QString LinkSubmission::downloadButtonTitle() const
{
    if (m_links.size() >= 2)
        return QStringLiteral("Download %1 links").arg(m_links.size());
    return DownloadRouting::classify(currentLink()).kind == DownloadRouting::Target::Kind::directFile
        ? QStringLiteral("Download file")
        : QStringLiteral("Download");
}

bool LinkSubmission::canDownload() const
{
    // The same guard as in download(), so the button is off whenever a press would be ignored.
    if (m_probing || m_model.playlistLoading)
        return false;
    // Several links are accepted without a look at their kinds; submitLinks() sorts them and
    // passes over the unusable ones.
    if (m_links.size() >= 2)
        return true;
    return DownloadRouting::classify(currentLink()).kind != DownloadRouting::Target::Kind::unusable;
}
