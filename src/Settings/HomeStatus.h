#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class BackupJobStore;
class QDateTime;

// What the Home page lists as needing attention: a handful of summary values
// in, at most four rows out, most pressing first. Pure; rebuilt on every redraw.
namespace HomeStatus {

enum class Level { urgent = 0, attention = 1, info = 2 };
// The level with that raw value; nothing for any other number.
std::optional<Level> levelFromRaw(int raw);

struct Item {
    QString id;
    Level level = Level::info;
    QString title;
    QString detail;
    QString systemImage;
    std::optional<QString> workspaceID;
    std::optional<QString> segmentID;
    // A Settings pane the item opens instead of a workspace ("tools").
    std::optional<QString> settingsPane;
    bool operator==(const Item&) const = default;
};

struct Backups {
    bool hasJobs = false;
    std::optional<QString> behindDetail;
    std::optional<QString> failureDetail;
    bool anyNeverRun = false;
};

struct Storage {
    std::optional<qint64> freeBytes;
    std::optional<qint64> totalBytes;
};

// A tool that is there but too old to work, with the note that says so.
struct OutdatedTool {
    QString id;
    QString name;
    QString note;
};

// The backup values from the store's jobs and their health at `now`: the
// first job behind schedule, the last failed or locked-out one.
Backups gatherBackups(const BackupJobStore& store, const QDateTime& now);

QList<Item> items(const Backups& backups, int activeDownloads, const QStringList& missingTools,
                  const Storage& storage, const QList<OutdatedTool>& outdatedTools = {});

} // namespace HomeStatus
