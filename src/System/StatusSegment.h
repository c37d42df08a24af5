#pragma once
#include "System/StorageSnapshot.h"
#include "System/TelemetrySnapshot.h"

#include <QList>
#include <QString>

#include <optional>

// How healthy a reading is; the order is the order of the cases.
enum class StatusSeverity { green, amber, red, neutral };

// One piece of the tray icon's title: a reading's letter, the space between
// readings, or a reading's compact value coloured by its health.
struct StatusSegment {
    struct Kind {
        enum class Tag { value, label };
        Tag tag = Tag::label;
        StatusSeverity severity = StatusSeverity::neutral; // only for value

        static Kind value(StatusSeverity severity) { return {Tag::value, severity}; }
        static Kind label() { return {Tag::label, StatusSeverity::neutral}; }
        bool isLabel() const { return tag == Tag::label; }
        // Two labels are equal whatever their severity field holds.
        bool operator==(const Kind& other) const
        {
            return tag == other.tag && (tag == Tag::label || severity == other.severity);
        }
    };

    // The four reading flags of the settings, in the order CPU, RAM, disk, network.
    struct Readings {
        bool cpu = true;
        bool ram = true;
        bool disk = true;
        bool network = true;
    };

    QString text;
    Kind kind;

    bool operator==(const StatusSegment&) const = default;

    // The title's pieces for one snapshot; empty when no reading is chosen.
    static QList<StatusSegment> segments(const TelemetrySnapshot& snapshot,
                                         const std::optional<StorageSnapshot>& storage, Readings readings);

    // "%3d%%": "  5%", " 42%", "100%".
    static QString percentText(double fraction);
    // Free space in gibibytes or tebibytes, at least 4 characters: "  5G", "1.5T".
    static QString compactSize(qint64 bytes);
    // Bytes per second in K, M or G, at least 5 characters: "   2K", " 1.5M".
    static QString compactRate(double bytesPerSecond);
};
