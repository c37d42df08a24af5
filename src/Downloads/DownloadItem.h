/*
 * Holds the plain records of media downloads: an item carries its state, what is known of its
 * progress and an optional remedy, and may point to a batch by id, while the batch itself keeps no
 * list of items.
 */
#pragma once
#include "Downloads/BrowserSignIn.h"
#include "Downloads/PlaylistProgress.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// Where one queued media download stands.
struct DownloadItemState {
    enum class Kind { queued, running, completed, cancelled, failed };
    Kind kind = Kind::queued;
    QString message; // for failed only

    static DownloadItemState queued() { return {Kind::queued, {}}; }
    static DownloadItemState running() { return {Kind::running, {}}; }
    static DownloadItemState completed() { return {Kind::completed, {}}; }
    static DownloadItemState cancelled() { return {Kind::cancelled, {}}; }
    static DownloadItemState failed(const QString& text) { return {Kind::failed, text}; }

    // Waiting or running.
    bool isActive() const { return kind == Kind::queued || kind == Kind::running; }
    bool operator==(const DownloadItemState& other) const
    {
        // The message counts only between two failures: failed("a") differs from failed("b"),
        // while for the other kinds a leftover message is ignored.
        return kind == other.kind && (kind != Kind::failed || message == other.message);
    }
};

struct DownloadItem {
    QUuid id;
    QString url;
    DownloadItemState state;
    QString title;
    std::optional<double> progressPercent;
    std::optional<QString> speed;
    std::optional<QString> eta;
    std::optional<QString> lastLine;
    std::optional<QString> destinationLine;
    std::optional<PlaylistProgress> playlist;
    std::optional<QUuid> batchID;
    std::optional<DownloadFix> fix;

    // Goes member by member, so a new speed text alone makes two items differ. A member type
    // without its own == would leave this operator deleted.
    bool operator==(const DownloadItem&) const = default;
};

// A group of links the user submitted together.
struct DownloadBatch {
    QUuid id;
    int number = 1;
    QDateTime addedAt;
    std::optional<QDateTime> startedAt;

    bool operator==(const DownloadBatch&) const = default;
};
