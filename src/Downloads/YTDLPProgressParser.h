#pragma once
#include <QString>

#include <optional>

// One reading taken from a yt-dlp output line: a destination, a status line,
// or percent, speed and time left.
struct YTDLPProgress {
    std::optional<double> percent;
    std::optional<QString> speed;
    std::optional<QString> eta;
    std::optional<QString> statusLine;
    std::optional<QString> destination;

    bool operator==(const YTDLPProgress&) const = default;
};

struct YTDLPProgressParser {
    std::optional<YTDLPProgress> parse(const QString& line) const;
};
