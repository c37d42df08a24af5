#pragma once
#include "App/AppSettings.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPPlaylistService.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The Downloads page's model of the one link being worked on: the media
// choices, whether the link is a playlist, its loaded entries and the state
// of the playlist options sheet. Lives on the GUI thread; nothing is saved.
class MainViewModel : public QObject {
    Q_OBJECT
public:
    // Starts a playlist listing and returns what ends it; the completion may
    // run on any thread.
    using PlaylistLoader = std::function<YTDLPPlaylistService::Cancel(
        const QUrl&, double timeoutSeconds, std::function<void(YTDLPPlaylistService::Result)>)>;

    static constexpr double playlistLoadTimeout = 60.0;
    // The word the main hosts of the video site whose playlists we recognise contain.
    static constexpr const char* videoSiteNameWord = "youtube";

    explicit MainViewModel(AppSettings& settings, QObject* parent = nullptr);
    // Ends the listings still running.
    ~MainViewModel() override;

    AppSettings& settings() const { return m_settings; }

    QString urlString;
    DownloadMode mode = DownloadMode::video;
    VideoQuality selectedVideoQuality = VideoQuality::p1080;
    AudioQuality selectedAudioQuality = AudioQuality::mp3_256;
    bool playlistEnabled = false;
    PlaylistSelection playlistSelection = PlaylistSelection::all;
    QString playlistFirstNText;
    QString playlistStartText;
    QString playlistEndText;
    bool playlistDetected = false;
    QList<PlaylistItem> playlistItems;
    QString playlistFolderName;
    QString playlistItemPrefix;
    std::optional<QString> playlistLoadError;
    bool playlistLoading = false;
    bool showPlaylistSheet = false;

    // Views write the public fields and then call this so observers redraw.
    void notifyChanged() { Q_EMIT changed(); }

    void urlDidChange();
    static bool isPlaylistURL(const QUrl& url);
    void loadPlaylist(const QUrl& url, bool force);
    void reloadPlaylist();
    bool confirmPlaylistSelection();
    static std::optional<int> positiveNumber(const QString& text);

    // Flips one entry's selection (the sheet's checkboxes).
    void setItemSelected(int index, bool selected);

    std::optional<QString> lastPlaylistURL() const { return m_lastPlaylistURL; }
    // The loader this model and its page use; the engine's by default.
    const PlaylistLoader& playlistService() const { return m_playlistService; }
    void setPlaylistService(PlaylistLoader loader) { m_playlistService = std::move(loader); }
    // Starts the short playlist check of a submitted link; a newer check ends an older one.
    void startPlaylistCheck(const QUrl& url, double timeoutSeconds,
                            std::function<void(YTDLPPlaylistService::Result)> completion);

    // Ends the running listing and the running check (the sheet's Cancel,
    // leaving the page); their answers are then never delivered.
    void cancelPlaylistLoading();

    // The trimmed text as a URL the way the platform parser reads it, or nothing.
    static std::optional<QUrl> parsedURL(const QString& text);

Q_SIGNALS:
    void changed();

private:
    AppSettings& m_settings;
    PlaylistLoader m_playlistService;
    YTDLPPlaylistService::Cancel m_cancelLoad;
    YTDLPPlaylistService::Cancel m_cancelCheck;
    std::optional<QString> m_lastPlaylistURL;
};
