#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// What dropped or chosen paths stand for, worked out on a worker thread: a
// folder gives the files directly inside it (hidden ones left out), in name
// order as the file manager shows them, never in the order the disk keeps.
namespace DroppedPaths {
struct Expanded {
    QStringList files;
    QStringList folders; // the folders that were opened, in the order given
};

// Blocking: reads folders and stats paths. `found` hears the running count
// of files now and then; `cancel`, when set, stops the walk early.
// `keepMissing` keeps a path that does not exist (the caller reports it).
Expanded expand(const QStringList& paths, bool keepMissing,
                const std::function<void(qsizetype found)>& found = {}, const std::atomic_bool* cancel = nullptr);

// Names in the order a person reads them: "2" before "10", letter case and
// accents only as a last resort.
void sortByName(QStringList& names);
} // namespace DroppedPaths
