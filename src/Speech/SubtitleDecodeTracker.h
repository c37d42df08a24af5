#pragma once
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// State of one decoding pass: the furthest audio time decoded, the latest
// distinct lines and a smoothed rate for the time-left estimate. All times
// are seconds on the run clock, which starts when the user starts a run.
struct SubtitleDecodeTracker {
    struct Line {
        QUuid id = QUuid::createUuid();
        double start = 0;
        double end = 0;
        QString text;
        int repeats = 1;

        bool operator==(const Line&) const = default;
        QString displayText() const;
    };

    static constexpr int maxLines = 6;

    double duration = 0;
    int passesAfterThis = 0;
    QList<Line> recentLines;
    double decodedThrough = 0;
    double passStart = 0;
    std::optional<double> smoothedRate;
    double estimatedAt = 0;

    void observe(double start, double end, const QString& text);
    void updateRate(double now);
    std::optional<double> remaining(double now) const;

    static QString clockText(double seconds);
    static QString remainingText(double seconds);
};
