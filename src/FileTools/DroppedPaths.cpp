#include "FileTools/DroppedPaths.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

void DroppedPaths::sortByName(QStringList& names)
{
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

DroppedPaths::Expanded DroppedPaths::expand(const QStringList& paths, bool keepMissing,
                                            const std::function<void(qsizetype)>& found,
                                            const std::atomic_bool* cancel)
{
    Expanded result;
    QElapsedTimer clock;
    clock.start();
    const auto tell = [&] {
        if (found && clock.elapsed() >= 100) {
            clock.restart();
            found(result.files.size());
        }
    };
    for (const QString& path : paths) {
        if (cancel && cancel->load())
            break;
        const QFileInfo info(path); // follows links: a link to a folder is a folder
        if (!info.exists()) {
            if (keepMissing)
                result.files << path;
            continue;
        }
        if (!info.isDir()) {
            result.files << path;
            tell();
            continue;
        }
        result.folders << path;
        const QDir folder(path);
        QStringList names;
        for (const QFileInfo& entry :
             folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted)) {
            if (cancel && cancel->load())
                break;
            if (entry.exists() && entry.isDir())
                continue;
            names << entry.fileName();
        }
        sortByName(names);
        for (const QString& name : std::as_const(names)) {
            result.files << folder.filePath(name);
            tell();
        }
    }
    if (found)
        found(result.files.size());
    return result;
}
