/*
 * Tracks the state of one link and runs the playlist listings for it. Setting urlString and
 * calling urlDidChange classifies the link; loadPlaylist then fetches its entries, and
 * confirmPlaylistSelection closes the sheet once the choice is usable. The long listing and the
 * short check keep separate cancel functions, so starting one does not stop the other. A listing's
 * answer passes through the application's event queue before it touches any field.
 */
#include "MainViewModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <limits>
#include <utility>

// Mode and qualities are copied once as starting values, so later changes to the defaults leave
// this model alone. The settings object is held by reference and must outlive the model.
MainViewModel::MainViewModel(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , mode(settings.defaultMode())
    , selectedVideoQuality(settings.defaultVideoQuality())
    , selectedAudioQuality(settings.defaultAudioQuality())
    , m_settings(settings)
    , m_playlistService(&YTDLPPlaylistService::load)
{
}

MainViewModel::~MainViewModel()
{
    if (m_cancelLoad)
        m_cancelLoad();
    if (m_cancelCheck)
        m_cancelCheck();
}

void MainViewModel::startPlaylistCheck(const QUrl& url, double timeoutSeconds,
                                       std::function<void(YTDLPPlaylistService::Result)> completion)
{
    if (m_cancelCheck)
        m_cancelCheck();
    // The completion goes to the loader as it is, without the hop to the GUI thread that
    // loadPlaylist makes, so the caller has to make that hop itself.
    m_cancelCheck = m_playlistService(url, timeoutSeconds, std::move(completion));
}

void MainViewModel::cancelPlaylistLoading()
{
    const bool running = playlistLoading;
    if (m_cancelLoad)
        std::exchange(m_cancelLoad, {})();
    if (m_cancelCheck)
        std::exchange(m_cancelCheck, {})();
    // Forgetting the address lets the same link be listed again without force.
    m_lastPlaylistURL.reset();
    playlistLoading = false;
    if (running)
        Q_EMIT changed();
}

std::optional<QUrl> MainViewModel::parsedURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

void MainViewModel::urlDidChange()
{
    const auto url = parsedURL(urlString);
    if (!url) {
        playlistDetected = false;
        playlistItems.clear();
        playlistLoadError.reset();
        playlistFolderName.clear();
        m_lastPlaylistURL.reset();
        Q_EMIT changed();
        return;
    }
    playlistDetected = isPlaylistURL(*url);
    // Only the step from off to on resets the selection to all entries, so a range chosen while
    // playlists are on survives further edits of the link.
    if (playlistDetected && !playlistEnabled) {
        playlistEnabled = true;
        playlistSelection = PlaylistSelection::all;
    }
    Q_EMIT changed();
}

bool MainViewModel::isPlaylistURL(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return false;
    // Qt lower-cases hosts; the test stays case-sensitive on what the parser gives.
    if (!host.contains(QLatin1String(videoSiteNameWord)))
        return false;
    if (url.path().contains(QLatin1String("/playlist")))
        return true;
    // A watch link that names a list counts too: "watch?v=a&list=b" is a playlist, while an empty
    // "list=" is not.
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("list") && !value.isEmpty())
            return true;
    }
    return false;
}

void MainViewModel::loadPlaylist(const QUrl& url, bool force)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    // The address stays remembered after a failed listing, so asking for the same link again does
    // nothing unless force is set, as reloadPlaylist does.
    if (!force && m_lastPlaylistURL == text)
        return;
    m_lastPlaylistURL = text;
    playlistLoading = true;
    playlistLoadError.reset();
    playlistItems.clear();
    Q_EMIT changed();

    QPointer<MainViewModel> weak(this);
    // A newer listing replaces one still running, whose answer would be stale.
    if (m_cancelLoad)
        m_cancelLoad();
    m_cancelLoad = m_playlistService(url, playlistLoadTimeout, [weak](YTDLPPlaylistService::Result result) {
        // Back to the model's thread; dropped when the model has gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, result = std::move(result)]() {
                if (!weak)
                    return;
                MainViewModel& model = *weak;
                model.playlistLoading = false;
                if (!result) {
                    model.playlistLoadError = result.error().message();
                } else {
                    model.playlistItems = result->items;
                    // A folder name that is already there is kept; the listing's title only fills
                    // an empty one.
                    if (model.playlistFolderName.isEmpty())
                        model.playlistFolderName = result->title.value_or(QStringLiteral("Playlist"));
                }
                Q_EMIT model.changed();
            },
            Qt::QueuedConnection);
    });
}

void MainViewModel::reloadPlaylist()
{
    if (const auto url = parsedURL(urlString))
        loadPlaylist(*url, true);
}

bool MainViewModel::confirmPlaylistSelection()
{
    // An empty list passes, so the sheet can be confirmed with no entries loaded; only a loaded
    // list with nothing selected is turned back.
    if (!playlistItems.isEmpty()
        && std::none_of(playlistItems.cbegin(), playlistItems.cend(),
                        [](const PlaylistItem& item) { return item.selected; })) {
        playlistLoadError = QStringLiteral("Select at least one playlist item.");
        Q_EMIT changed();
        return false;
    }
    showPlaylistSheet = false;
    Q_EMIT changed();
    return true;
}

std::optional<int> MainViewModel::positiveNumber(const QString& text)
{
    // The pattern lets a sign through, so "+5" gives 5, while "-3" and "0" fail the range test
    // below and "2147483648" is refused because it does not fit an int.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!wholeNumber.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok || value < 1 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

void MainViewModel::setItemSelected(int index, bool selected)
{
    if (index < 0 || index >= playlistItems.size() || playlistItems[index].selected == selected)
        return;
    playlistItems[index].selected = selected;
    Q_EMIT changed();
}
