/*
 * Reads one level of the tree per call, so a deeper level takes another call with the path of a
 * returned node.
 */
#include "Backup/Sources/BackupFolderNode.h"

#include <QCollator>
#include <QDir>
#include <QLocale>

#include <algorithm>

QString BackupFolderNode::absolutePath(const QString& sourceRoot, const QString& relativePath)
{
    // The source itself needs no join, which would leave a trailing "/".
    return relativePath.isEmpty() ? sourceRoot : sourceRoot + u'/' + relativePath;
}

QList<BackupFolderNode> BackupFolderNode::children(const QString& sourceRoot, const QString& relativePath)
{
    const QDir dir(absolutePath(sourceRoot, relativePath));
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    QList<BackupFolderNode> nodes;
    nodes.reserve(names.size());
    for (const QString& name : names)
        nodes.append({relativePath.isEmpty() ? name : relativePath + u'/' + name, name});
    // The C locale collates by code point; names still sort as people read them.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    // "Photos 2" comes before "Photos 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names the collator holds equal, such as "a" and "A", keep the order the directory gave them.
    std::stable_sort(nodes.begin(), nodes.end(), [&](const BackupFolderNode& a, const BackupFolderNode& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return nodes;
}
