#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Per-entry progress of a playlist download, followed from yt-dlp's lines.
struct PlaylistProgress {
    struct Entry {
        enum class State { waiting, running, done, failed };
        int id = 0;
        QString title;
        bool named = false;
        State state = State::waiting;
        double percent = 0;
        QString error; // failed: yt-dlp's reason, without its "ERROR:" mark

        bool operator==(const Entry&) const = default;
    };

    QString title;
    QList<Entry> entries;
    std::optional<int> current;
    // The run ended with an error after saving some entries: what failed
    // may be tried again.
    bool partial = false;

    // More entries than this are never followed: a count comes from the
    // site, and each entry is a row.
    static constexpr int maxEntries = 10000;

    PlaylistProgress() = default;
    // One waiting, named entry per title.
    PlaylistProgress(const QString& title, const QStringList& itemTitles);

    void apply(const QString& line);
    // Sets the running current entry's percent (clamped); returns what was stored.
    double updatePercent(double percent);
    void finishCurrent(Entry::State state);
    void finish(bool succeeded);
    void reset();
    int doneCount() const;
    int failedCount() const;

    // yt-dlp's own "[download] Downloading item N of M" (older copies say
    // "video") as (N, M): the whole line, so one that merely contains the
    // words (a title) is not one.
    static std::optional<std::pair<int, int>> parseItemCounter(const QString& line);
    // The file name without its extension and yt-dlp's ".f137" part suffix.
    static QString entryName(const QString& destination);
    // The reason of one of yt-dlp's own "ERROR:" lines; nothing for any other line.
    static std::optional<QString> errorText(const QString& line);

    bool operator==(const PlaylistProgress&) const = default;
};
