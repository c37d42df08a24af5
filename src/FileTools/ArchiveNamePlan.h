#pragma once
#include "FileTools/ArchiveService.h"
#include "OS/Files.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// Where each member of an archive goes on the drive. A name the drive
// refuses takes the first form of the one rule that it takes; a name the
// drive counts as one already there (a case-only twin on FAT or NTFS) takes
// the first free number. Names the drive takes as they are keep them first,
// in archive order, so a changed name never pushes an unchanged one aside.
struct ArchiveNamePlan {
    // Which member names the drive at hand takes and which it counts as one.
    // The drive's name rule first (Windows' rules on a drive formatted for
    // Windows); beyond it a name is tried: a FAT drive through FUSE refuses
    // "é", one mounted by the kernel takes it. Each character that the one
    // rule for refused names would change is tried once, in the new folder,
    // as is a trailing dot or space.
    class DriveNames {
    public:
        explicit DriveNames(const QString& folder);

        bool caseSensitive() const { return m_caseSensitive; }
        const os::Files::NameRule& rule() const { return m_rule; }
        QString key(const QString& name) const { return m_caseSensitive ? name : name.toCaseFolded(); }
        bool takes(const QString& name);
        // What could not be written here, as the drive's limit.
        QString limit(const QString& name);

    private:
        bool takesPart(const QString& part);

        QString m_folder;
        os::Files::NameRule m_rule;
        bool m_caseSensitive = true;
        QHash<QString, bool> m_tried;
    };

    struct Node {
        qsizetype parent = -1;
        QString name;   // as in the archive
        QString mapped; // as on the drive
        QString path;   // the whole path on the drive
        bool changed = false; // its own name or a folder above it changed
    };
    QList<Node> nodes;
    QHash<QString, qsizetype> byPath; // the archive's clean path → node
    QList<std::pair<QString, QString>> renamed; // path in the archive → new name, for each changed name

    qsizetype nodeFor(const QString& memberName) const;

    // The plan for the members of one archive, in archive order, on the
    // drive that `drive` tries names on.
    static ArchiveNamePlan plan(const QList<ArchiveService::ListedMember>& members, DriveNames& drive);
};
