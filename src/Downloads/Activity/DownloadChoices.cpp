/*
 * Copies the page's and the settings' current values into a plain struct, and later turns that
 * struct into the request for one link and folder. current() is called when a link is handed over,
 * request() when the queue asks for it, so a value read in the first is frozen and one read in the
 * second is not.
 */
#include "DownloadChoices.h"

#include "App/AppSettings.h"
#include "Downloads/Activity/MainViewModel.h"

DownloadChoices DownloadChoices::current(const MainViewModel& model, const AppSettings& settings,
                                         bool includePlaylist)
{
    DownloadChoices choices;
    choices.mode = model.mode;
    choices.videoQuality = model.selectedVideoQuality;
    choices.audioQuality = model.selectedAudioQuality;
    choices.videoCompatibility = settings.videoCompatibility();
    choices.playlistNumberingEnabled = settings.playlistNumberingEnabled();
    choices.safariCookiesEnabled = settings.safariCookiesEnabled();
    // Without includePlaylist the playlist switch is off whatever the page says, so a single video
    // is never requested as a playlist.
    choices.playlistEnabled = includePlaylist && model.playlistEnabled;
    choices.playlistSelection = model.playlistSelection;
    // The number fields hold free text; each is parsed here into an optional.
    choices.playlistFirstN = MainViewModel::positiveNumber(model.playlistFirstNText);
    choices.playlistStart = MainViewModel::positiveNumber(model.playlistStartText);
    choices.playlistEnd = MainViewModel::positiveNumber(model.playlistEndText);
    if (includePlaylist) {
        for (const auto& item : model.playlistItems) {
            // Stores the entry's own playlist index, not its position in the list: ticking entries
            // indexed 2 and 5 gives [2, 5].
            if (item.selected)
                choices.playlistItems.append(item.playlistIndex);
        }
    }
    choices.playlistFolderName = model.playlistFolderName;
    choices.playlistItemPrefix = includePlaylist ? model.playlistItemPrefix : QString();
    return choices;
}

DownloadRequest DownloadChoices::request(const QUrl& sourceURL, const QString& destinationFolder) const
{
    DownloadRequest request;
    request.sourceURL = sourceURL;
    request.destinationFolder = destinationFolder;
    request.mode = mode;
    request.videoQuality = videoQuality;
    request.videoCompatibility = videoCompatibility;
    request.audioQuality = audioQuality;
    request.playlistNumberingEnabled = playlistNumberingEnabled;
    request.playlistEnabled = playlistEnabled;
    request.playlistSelection = playlistSelection;
    request.playlistFirstN = playlistFirstN;
    request.playlistStart = playlistStart;
    request.playlistEnd = playlistEnd;
    request.playlistItems = playlistItems;
    request.playlistFolderName = playlistFolderName;
    request.playlistItemPrefix = playlistItemPrefix;
    request.safariCookiesEnabled = safariCookiesEnabled;
    // The sign-in route is not among the stored choices; it is read from the setting at the moment
    // the request is made.
    request.signInRoute = SignInRoute::legacySetting();
    return request;
}
