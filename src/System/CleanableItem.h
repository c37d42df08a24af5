#pragma once
#include <QString>
#include <QtGlobal>

// One folder offered for cleanup: its contents go to the Trash, the folder
// itself stays. A protected item is shown but never selectable or cleaned.
struct CleanableItem {
    QString id;   // "cache-<folder name>", "user-logs" or "other-caches"
    QString name;
    QString note;
    QString path; // the folder whose contents a cleaning moves to the Trash
    qint64 sizeBytes = 0;
    bool isProtected = false;
    bool isSelected = false;

    bool operator==(const CleanableItem&) const = default;
};

// What one cleaning did.
struct CleanResult {
    qint64 freedBytes = 0;
    int cleanedCount = 0;
    int failedCount = 0;

    bool operator==(const CleanResult&) const = default;
};
