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

        bool operator==(const Entry&) const = default;
    };

    QString title;
    QList<Entry> entries;
    std::optional<int> current;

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

    // "Downloading item N of M" / "Downloading video N of M" as (N, M).
    static std::optional<std::pair<int, int>> parseItemCounter(const QString& line);
    // The file name without its extension and yt-dlp's ".f137" part suffix.
    static QString entryName(const QString& destination);

    bool operator==(const PlaylistProgress&) const = default;
};
