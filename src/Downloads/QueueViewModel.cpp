// The download queue's items, batches and commands. How an item is run
// through yt-dlp, retried and ended is in QueueViewModelRuns.cpp.
#include "QueueViewModel.h"

#include "App/AppSettings.h"
#include "Downloads/Activity/ActivityEntriesModel.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"

#include <QDateTime>

#include <algorithm>

// The browser look-up and the URL opener start out with the real platform calls and can be
// replaced through their setters.
QueueViewModel::QueueViewModel(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_service(new YTDLPService(this))
    , m_settings(&settings)
    , m_installedBrowsers([] { return BrowserSignIn::installedBrowsers(); })
    , m_openURL([](const QUrl& url, std::optional<SignInBrowser> browser) { BrowserSignIn::openURL(url, browser); })
{
    // The fallback maker may outlive the settings, so it holds them weakly; once they are gone,
    // defaultRequest() gets null and uses its fixed values.
    QPointer<AppSettings> weakSettings(&settings);
    m_requestBuilder = [weakSettings](const QUrl& link, const QString& folder) {
        return defaultRequest(link, folder, weakSettings.data());
    };
}

QueueViewModel::~QueueViewModel() = default;

QUrl QueueViewModel::fullDiskAccessURL()
{
    // No system pane grants file access here: the user's home folder is where
    // the permissions of a browser's files are looked at and changed.
    return QUrl::fromLocalFile(os::Paths::home());
}

// Gives -1 for an unknown id. The index holds only until m_items next changes, so callers look it
// up afresh instead of storing it.
int QueueViewModel::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).id == id)
            return i;
    }
    return -1;
}

std::optional<DownloadItem> QueueViewModel::item(const QUuid& id) const
{
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_items.at(index);
}

ActivityEntriesModel* QueueViewModel::playlistRows(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0 || !m_items.at(index).playlist)
        return nullptr;
    // The model is built on first request and then reused, so a view keeps the same object while
    // syncPlaylistRows() updates it. If the model was destroyed elsewhere, the QPointer is null
    // and a new one is filled from the current entries.
    QPointer<ActivityEntriesModel>& rows = m_playlistRows[id];
    if (!rows) {
        rows = new ActivityEntriesModel(this);
        rows->setEntries(ActivityEntry::playlistEntries(*m_items.at(index).playlist));
    }
    return rows;
}

void QueueViewModel::syncPlaylistRows(const QUuid& id, std::optional<int> first, std::optional<int> second, bool all)
{
    // value() does not insert, so an item whose rows nobody asked for gets no empty record here.
    ActivityEntriesModel* rows = m_playlistRows.value(id);
    if (!rows)
        return;
    const int index = indexOf(id);
    if (index < 0 || !m_items.at(index).playlist) {
        // The model is emptied and not deleted, because a view may still be showing it.
        rows->setEntries({});
        return;
    }
    const PlaylistProgress& playlist = *m_items.at(index).playlist;
    // A counter line can lengthen the entry list, and then single rows no longer match the model,
    // so everything is set again.
    if (all || playlist.entries.size() != rows->rowCount()) {
        rows->setEntries(ActivityEntry::playlistEntries(playlist));
        return;
    }
    // Two rows cover the usual change: a counter line closes one entry and starts another.
    for (const std::optional<int>& row : {first, second}) {
        if (row && *row >= 0 && *row < playlist.entries.size())
            rows->setEntry(*row, ActivityEntry(playlist.entries.at(*row)));
    }
}

std::optional<QueueViewModel::SignInProgress> QueueViewModel::signInProgress(const QUuid& id) const
{
    const auto it = m_signIn.constFind(id);
    if (it == m_signIn.constEnd())
        return std::nullopt;
    return *it;
}

// ---- Commands ----

QUuid QueueViewModel::makeBatch()
{
    // Numbers go on from the highest batch still present: with 1 and 3 left the next is 4, and
    // once 3 is removed too, it is 2.
    int highest = 0;
    for (const DownloadBatch& batch : m_batches)
        highest = std::max(highest, batch.number);
    DownloadBatch batch{QUuid::createUuid(), highest + 1, QDateTime::currentDateTimeUtc(), std::nullopt};
    m_batches.append(batch);
    Q_EMIT batchesChanged();
    return batch.id;
}

void QueueViewModel::enqueue(const QString& link, RequestMaker request, std::optional<QUuid> batchID,
                             std::optional<PlaylistProgress> playlist)
{
    // The latest maker also becomes the fallback, and this happens even when the link turns out to
    // be blank. The copy has to be taken before `request` is moved into m_builders below.
    m_requestBuilder = request;
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return;
    DownloadItem item;
    item.id = QUuid::createUuid();
    item.url = trimmed;
    item.title = trimmed;
    item.state = DownloadItemState::queued();
    item.playlist = std::move(playlist);
    item.batchID = batchID;
    // The maker is stored under the item's id before startNextIfIdle(), which may start this very
    // item. The same link added twice gives two independent items.
    m_builders.insert(item.id, std::move(request));
    m_items.append(item);
    Q_EMIT itemsChanged();
    startNextIfIdle();
}

void QueueViewModel::markBatchStarted(std::optional<QUuid> batchID)
{
    if (!batchID)
        return;
    for (DownloadBatch& batch : m_batches) {
        if (batch.id == *batchID) {
            // The first start sets the time; later items of the batch, or retries, leave it alone.
            if (!batch.startedAt) {
                batch.startedAt = QDateTime::currentDateTimeUtc();
                Q_EMIT batchesChanged();
            }
            return;
        }
    }
}

void QueueViewModel::cancel(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    DownloadItem& item = m_items[index];
    // With a live process the state changes before the service is told, so code that runs during
    // the cancel call already finds the item cancelled. m_runningID is left set, and the next item
    // is not started from here.
    if (item.state.kind == DownloadItemState::Kind::running && m_runningHandle) {
        // The slot stays taken until the process has really ended.
        item.state = DownloadItemState::cancelled();
        Q_EMIT itemsChanged();
        m_service->cancel(*m_runningHandle);
        return;
    }
    // The item holds the slot but has no process handle, so there is no exit to wait for; the slot
    // is freed here and the queue moves on.
    if (item.state.kind == DownloadItemState::Kind::running)
        m_runningID.reset();
    item.state = DownloadItemState::cancelled();
    Q_EMIT itemsChanged();
    startNextIfIdle();
}

void QueueViewModel::cancelAll()
{
    // cancel() changes m_items and emits signals while this loop runs. The copy keeps the
    // iteration valid, and cancel() finds each item again by its id.
    const QList<DownloadItem> snapshot = m_items;
    for (const DownloadItem& item : snapshot) {
        if (item.state.isActive())
            cancel(item.id);
    }
}

// Accepts failed and cancelled items and partly failed playlists; an item that is queued, running
// or fully completed is left untouched.
void QueueViewModel::retry(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    const DownloadItem& item = m_items.at(index);
    const auto kind = item.state.kind;
    // A playlist that finished with failed entries may be tried again: yt-dlp
    // skips the files it already saved.
    const bool partial = kind == DownloadItemState::Kind::completed && item.playlist && item.playlist->partial;
    if (kind != DownloadItemState::Kind::failed && kind != DownloadItemState::Kind::cancelled && !partial)
        return;
    // Dropping the sign-in record makes the new attempt begin its sign-in routes afresh, without
    // the evidence of the last one.
    m_signIn.remove(id);
    updateItem(index);
}

// Puts an item back in the queue at its old position, with the results of its last run cleared.
// Its maker in m_builders is kept, so the next attempt can build its request the same way.
void QueueViewModel::updateItem(int index)
{
    DownloadItem& item = m_items[index];
    if (m_runningID == item.id)
        m_listeningRun.reset(); // the run still ending is not this one's
    item.state = DownloadItemState::queued();
    item.fix.reset();
    item.progressPercent.reset();
    item.speed.reset();
    item.eta.reset();
    // The playlist has to be reset before its rows are synced, or the view would keep showing the
    // old states.
    if (item.playlist)
        item.playlist->reset();
    syncPlaylistRows(item.id, std::nullopt, std::nullopt, true);
    Q_EMIT itemsChanged();
    startNextIfIdle();
}

void QueueViewModel::applyFix(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    const DownloadItem& item = m_items.at(index);
    if (item.state.kind != DownloadItemState::Kind::failed || !item.fix)
        return;
    // A copy is needed: retry() leads to updateItem(), which clears the item's own `fix` while
    // this one is still in use.
    const DownloadFix fix = *item.fix;
    switch (fix.kind) {
    case DownloadFix::Kind::openFullDiskAccess:
        if (m_openURL)
            m_openURL(fullDiskAccessURL(), std::nullopt);
        break;
    case DownloadFix::Kind::enableBrowserSignIn:
        // The setting goes on before the retry, because defaultRequest() reads it at the moment a
        // request is made.
        if (m_settings)
            m_settings->setSafariCookiesEnabled(true);
        retry(id);
        break;
    case DownloadFix::Kind::openSignInPage: {
        // A link that fails strict parsing is passed on as none, leaving signInPageURL() to decide
        // whether there is still a page to open. This fix does not retry the item; that remains a
        // separate step.
        const QUrl link(item.url, QUrl::StrictMode);
        const auto page = BrowserSignIn::signInPageURL(link.isValid() ? std::optional<QUrl>(link) : std::nullopt);
        if (page && m_openURL)
            m_openURL(*page, fix.browser);
        break;
    }
    }
}

void QueueViewModel::clearFinished(const QUuid& batchID)
{
    const auto removed = m_items.removeIf([&](const DownloadItem& item) {
        return item.batchID == batchID && !item.state.isActive();
    });
    // The side records are matched against m_items, so this has to come after the removal.
    dropStaleSideRecords();
    if (removed > 0)
        Q_EMIT itemsChanged();
}

void QueueViewModel::clearFinished(const QSet<QUuid>& keep)
{
    // Items of batches in `keep` stay even when finished, and active items stay whatever their
    // batch.
    const auto removed = m_items.removeIf([&](const DownloadItem& item) {
        return !item.state.isActive() && (!item.batchID || !keep.contains(*item.batchID));
    });
    dropStaleSideRecords();
    if (removed > 0)
        Q_EMIT itemsChanged();
}

void QueueViewModel::removeBatches(const QSet<QUuid>& keep)
{
    // Only the batch records go; items that carry a removed batch's id are not touched here.
    const auto removed = m_batches.removeIf([&](const DownloadBatch& batch) { return !keep.contains(batch.id); });
    if (removed > 0)
        Q_EMIT batchesChanged();
}

// Removes the makers, sign-in records and playlist rows whose item has left m_items. Without it
// these tables would keep an entry for every item ever queued.
void QueueViewModel::dropStaleSideRecords()
{
    QSet<QUuid> remaining;
    for (const DownloadItem& item : m_items)
        remaining.insert(item.id);
    // erase() returns the following element, so the iterator is advanced by either branch and
    // never used after its element is gone.
    for (auto it = m_builders.begin(); it != m_builders.end();)
        it = remaining.contains(it.key()) ? std::next(it) : m_builders.erase(it);
    for (auto it = m_signIn.begin(); it != m_signIn.end();)
        it = remaining.contains(it.key()) ? std::next(it) : m_signIn.erase(it);
    for (auto it = m_playlistRows.begin(); it != m_playlistRows.end();) {
        if (remaining.contains(it.key())) {
            ++it;
            continue;
        }
        // A view may still hold it until its next redraw.
        if (it.value())
            it.value()->deleteLater();
        it = m_playlistRows.erase(it);
    }
}

DownloadRequest QueueViewModel::defaultRequest(const QUrl& link, const QString& folder, const AppSettings* settings)
{
    DownloadRequest request;
    request.sourceURL = link;
    request.destinationFolder = folder;
    if (settings) {
        request.mode = settings->defaultMode();
        request.videoQuality = settings->defaultVideoQuality();
        request.videoCompatibility = settings->videoCompatibility();
        request.audioQuality = settings->defaultAudioQuality();
        request.playlistNumberingEnabled = settings->playlistNumberingEnabled();
        request.safariCookiesEnabled = settings->safariCookiesEnabled();
    } else {
        // Used when the settings object no longer exists, so that a request can still be made.
        request.mode = DownloadMode::video;
        request.videoQuality = VideoQuality::p1080;
        request.videoCompatibility = VideoCompatibility::mostCompatible;
        request.audioQuality = AudioQuality::mp3_256;
        request.playlistNumberingEnabled = true;
        request.safariCookiesEnabled = false;
    }
    // These fields do not depend on the settings: a request made here has playlists switched off,
    // and a caller that wants one must pass its own maker to enqueue().
    request.playlistEnabled = false;
    request.playlistSelection = PlaylistSelection::all;
    request.playlistItems = QList<int>{};
    request.signInRoute = SignInRoute::legacySetting();
    return request;
}
