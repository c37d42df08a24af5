#pragma once
#include <QDateTime>
#include <QString>
#include <QUuid>

// One captured text, exactly as it was read from the clipboard.
struct ClipboardItem {
    QUuid id;
    QString text;
    QDateTime capturedAt;
    bool pinned = false;

    bool operator==(const ClipboardItem&) const = default;
};
