#pragma once
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

// One entry of a listed playlist, as the user chooses among them.
struct PlaylistItem {
    QUuid id;
    int playlistIndex = 1;
    QString title;
    bool selected = true;
    bool operator==(const PlaylistItem&) const = default;
};

namespace os {
struct ChildResult;
}

// Lists a link's playlist entries with one flat yt-dlp run.
namespace YTDLPPlaylistService {

// The most listing output kept, in MB; a longer listing is not read.
constexpr int listingLimitMB = 64;

struct PlaylistError {
    enum class Kind {
        invalidResponse, // `text` is the whole message
        toolNotFound,
        toolMissing,  // the locator's own message in `text`
        launchFailed, // the system's message in `text`
        invalidJSON,  // the parser's message in `text`
    };
    Kind kind = Kind::invalidResponse;
    QString text;

    QString message() const;
    bool operator==(const PlaylistError&) const = default;
};

struct Loaded {
    std::optional<QString> title;
    QList<PlaylistItem> items;
    bool isPlaylist = false;
    bool operator==(const Loaded&) const = default;
};

using Result = std::expected<Loaded, PlaylistError>;

// Ends a listing still running at once (its completion is then never
// called); harmless after the end. Empty when nothing was started.
using Cancel = std::function<void()>;

// Entries read so far while a listing still runs: each new one once, in
// order. The result decides: a listing that turns out broken or too long
// ends with its error however many entries came before.
using Progress = std::function<void(const QList<PlaylistItem>& more)>;

// Returns at once; `completion` is called once, on the calling thread
// (which runs an event loop), unless the listing is cancelled first. The
// listing is read on a worker thread as yt-dlp writes it, so it is ready
// when the program ends and never held whole in memory.
Cancel load(const QUrl& url, double timeoutSeconds, std::function<void(Result)> completion);
// The same, telling `progress` of the entries as they are read.
Cancel loadWithProgress(const QUrl& url, double timeoutSeconds, std::function<void(Result)> completion,
                        Progress progress);
// The same work on a worker thread (blocks up to the time limit); never on
// the GUI thread.
Result loadNow(const QUrl& url, double timeoutSeconds);
// Reads yt-dlp's single-JSON listing.
Result parse(const QByteArray& json);
// The answer of a finished listing run.
Result readRun(const os::ChildResult& run);
// What the user reads when a listing passes the limit.
QString tooLongToList();

} // namespace YTDLPPlaylistService
