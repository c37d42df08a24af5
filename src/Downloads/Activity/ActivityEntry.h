#pragma once
#include "Downloads/BrowserSignIn.h"
#include "Downloads/DownloadItem.h"
#include "Downloads/PlaylistProgress.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct FileDownloadItem;

// One row of the downloads activity list: a queue item, a single entry of a
// playlist download, or a direct file download, in one shape.
struct ActivityEntry {
    struct State {
        enum class Kind { waiting, running, paused, done, cancelled, failed };
        Kind kind = Kind::waiting;
        QString message; // failed only

        static State failed(const QString& text) { return {Kind::failed, text}; }
        bool is(Kind k) const { return kind == k; }
        bool operator==(const State& other) const
        {
            return kind == other.kind && (kind != Kind::failed || message == other.message);
        }
    };

    // What the row stands for; actions dispatch on it.
    struct Source {
        enum class Kind { media, file, playlistItem };
        Kind kind = Kind::media;
        QUuid id; // media and file only
        bool operator==(const Source&) const = default;
    };

    struct Visible {
        QList<ActivityEntry> entries;
        int hiddenDone = 0;
        int hiddenWaiting = 0;
    };

    // The same choice as places in the list.
    struct VisibleRows {
        QList<int> rows;
        int hiddenDone = 0;
        int hiddenWaiting = 0;
    };

    QString id;
    QString title;
    State state;
    double percent = 0;
    QString detail;
    Source source;
    std::optional<DownloadFix> fix;

    ActivityEntry() = default;
    explicit ActivityEntry(const DownloadItem& item);
    explicit ActivityEntry(const FileDownloadItem& file);
    explicit ActivityEntry(const PlaylistProgress::Entry& playlistEntry);

    static QList<ActivityEntry> playlistEntries(const PlaylistProgress& progress);
    // What a failed playlist entry says in a line of its own: the plain
    // advice its error calls for, else its reason.
    static QString playlistEntryReason(const PlaylistProgress::Entry& entry);
    // The row state of a playlist entry in that state.
    static State::Kind kindOf(PlaylistProgress::Entry::State state);
    // A link without its "https://", "http://" and "www." prefixes.
    static QString linkLabel(const QString& link);
    static QString itemDetail(const DownloadItem& item);
    static QString fileDetail(const FileDownloadItem& file);

    // Shortens a long group: cancelled rows go, and past `limit` rows only the
    // working and failed rows, the first 3 waiting and the first 2 done stay.
    static Visible visibleEntries(const QList<ActivityEntry>& entries, bool showAll, int limit);
    static VisibleRows visibleRows(const QList<ActivityEntry>& entries, bool showAll, int limit);
    static QString hiddenSummary(int done, int waiting);
    static std::optional<QString> timeLeftText(const std::optional<QDateTime>& start, const QDateTime& now,
                                               double fraction);

    // A byte amount in decimal file-size units ("5 KB", "1.5 MB").
    static QString formatBytes(qint64 bytes);

    bool operator==(const ActivityEntry&) const = default;
};

// How many of a set of rows are in each state, and how far the set has got.
struct ActivityCounts {
    int done = 0;
    int running = 0;
    int waiting = 0;
    int failed = 0;
    double fraction = 0;

    ActivityCounts() = default;
    explicit ActivityCounts(const QList<ActivityEntry>& entries);

    // Counts rows one at a time, in order, without keeping them; gives the
    // same tally as the list of those rows.
    class Tally;

    int total() const { return done + running + waiting + failed; }
    bool isWorking() const { return running + waiting > 0; }
    QString statusText() const;

    bool operator==(const ActivityCounts&) const = default;
};

class ActivityCounts::Tally {
public:
    void add(ActivityEntry::State::Kind kind, double percent);
    void add(const ActivityEntry& entry) { add(entry.state.kind, entry.percent); }
    // The rows of a playlist's entries, without making them.
    void add(const PlaylistProgress& playlist);
    ActivityCounts counts() const;

private:
    ActivityCounts m_counts;
    double m_sum = 0;
};
