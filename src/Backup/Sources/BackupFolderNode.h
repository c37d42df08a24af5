#pragma once
#include <QList>
#include <QString>

// One folder inside a backup source. Paths are relative to the source, joined
// by "/", without a leading or trailing "/"; "" is the source itself.
struct BackupFolderNode {
    QString path;
    QString name;

    bool operator==(const BackupFolderNode&) const = default;

    // The visible subfolders of a folder (no hidden names, no symbolic links),
    // in the file manager's order: case ignored, digits by value. An empty
    // list when it cannot be listed. Slow: never on the GUI thread.
    static QList<BackupFolderNode> children(const QString& sourceRoot, const QString& relativePath);
    static QString absolutePath(const QString& sourceRoot, const QString& relativePath);
};
