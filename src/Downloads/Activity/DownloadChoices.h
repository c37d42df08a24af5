#pragma once
#include "Downloads/YTDLPArgumentBuilder.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class AppSettings;
class MainViewModel;

// The page's media choices captured when a link is handed to the queue, so
// later changes on the page never reach an item already queued.
struct DownloadChoices {
    DownloadMode mode = DownloadMode::video;
    VideoQuality videoQuality = VideoQuality::p1080;
    AudioQuality audioQuality = AudioQuality::mp3_256;
    VideoCompatibility videoCompatibility = VideoCompatibility::mostCompatible;
    bool playlistNumberingEnabled = false;
    bool safariCookiesEnabled = false;
    bool playlistEnabled = false;
    PlaylistSelection playlistSelection = PlaylistSelection::all;
    std::optional<int> playlistFirstN;
    std::optional<int> playlistStart;
    std::optional<int> playlistEnd;
    QList<int> playlistItems;
    QString playlistFolderName;
    QString playlistItemPrefix;

    static DownloadChoices current(const MainViewModel& model, const AppSettings& settings, bool includePlaylist);

    // What the queue builds yt-dlp's arguments from when it starts the item.
    DownloadRequest request(const QUrl& sourceURL, const QString& destinationFolder) const;

    bool operator==(const DownloadChoices&) const = default;
};
