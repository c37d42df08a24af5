/*
 * Decides under which name each archive member is stored in a destination folder, changing names
 * the drive refuses or that would clash. The plan first becomes a tree with one node for each
 * distinct path, including folders that only appear inside longer paths. Names are then settled
 * folder by folder, parents first, because a child's path is built on its parent's final one.
 * DriveNames answers what the folder accepts and remembers its answers, so one object should serve
 * the whole plan.
 */
#include "FileTools/ArchiveNamePlan.h"

#include "OS/Files.h"

#include <QDir>
#include <QSet>

#include <cerrno>

// Members are initialised in the order the class declares them, so m_rule has to be declared
// before m_caseSensitive, which reads it.
ArchiveNamePlan::DriveNames::DriveNames(const QString& folder)
    : m_folder(folder), m_rule(os::Files::nameRule(folder)), m_caseSensitive(!m_rule.ignoresCase)
{
}

bool ArchiveNamePlan::DriveNames::takes(const QString& name)
{
    if (m_rule.windows && os::Files::windowsName(name) != name)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A surrogate pair is tested as one character, since half of it is not a character of its
        // own.
        const qsizetype length = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString character = name.mid(i, length);
        i += length - 1;
        // A character the rule keeps is one every drive takes inside a name.
        if (os::Files::nameFallbacks(character + QLatin1Char('a')).size() == 1)
            continue;
        if (!takesPart(character))
            return false;
    }
    // The loop judges characters as they stand inside a name, so a closing dot or space is asked
    // about separately: "notes." leads to a question about ".".
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return takesPart(name.right(1));
    return true;
}

QString ArchiveNamePlan::DriveNames::limit(const QString& name)
{
    // Words the refusal as a failed write with an invalid argument, though nothing is written
    // here.
    return os::Files::writeFailure(EINVAL, QDir(m_folder).filePath(name));
}

bool ArchiveNamePlan::DriveNames::takesPart(const QString& part)
{
    // Refusals are remembered as well as acceptances, so the folder is asked about a part only
    // once.
    const auto known = m_tried.constFind(part);
    if (known != m_tried.constEnd())
        return *known;
    const bool taken = os::Files::takesName(m_folder, part);
    m_tried.insert(part, taken);
    return taken;
}

qsizetype ArchiveNamePlan::nodeFor(const QString& memberName) const
{
    // Cleans the name as the plan did, so "a/b/" finds the node of "a/b"; -1 means the plan has no
    // such node.
    return byPath.value(QDir::cleanPath(memberName), -1);
}

ArchiveNamePlan ArchiveNamePlan::plan(const QList<ArchiveService::ListedMember>& members, DriveNames& drive)
{
    ArchiveNamePlan plan;
    QHash<qsizetype, QList<qsizetype>> children; // -1: the top
    for (const ArchiveService::ListedMember& member : members) {
        const QString clean = QDir::cleanPath(member.name);
        // Skips a repeated member, and a folder whose node an earlier, deeper member already made.
        if (clean.isEmpty() || clean == QLatin1String(".") || plan.byPath.contains(clean))
            continue;
        const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        qsizetype parent = -1;
        QString path;
        for (const QString& part : parts) {
            if (part == QLatin1String("."))
                continue;
            path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
            auto found = plan.byPath.constFind(path);
            if (found == plan.byPath.constEnd()) {
                // "a/b" then "a/c" make nodes 0 for "a", 1 for "a/b" and 2 for "a/c", the last two
                // with parent 0. Links are indexes because appending may move the nodes in memory.
                plan.nodes.append(ArchiveNamePlan::Node{parent, part, {}, {}, false});
                found = plan.byPath.insert(path, plan.nodes.size() - 1);
                children[parent].append(*found);
            }
            parent = *found;
        }
    }
    // Parents before children: nodes were made in that order.
    QList<qsizetype> parents{-1};
    for (qsizetype i = 0; i < plan.nodes.size(); ++i)
        parents.append(i);
    for (const qsizetype parent : std::as_const(parents)) {
        const auto kids = children.constFind(parent);
        if (kids == children.constEnd())
            continue;
        // Claims start afresh for each folder, as only names side by side can clash.
        QSet<QString> claimed;
        QList<qsizetype> left;
        // Names that can stay are claimed first, so a replacement name never pushes out a later
        // sibling that could have kept its own.
        for (const qsizetype child : *kids) {
            ArchiveNamePlan::Node& node = plan.nodes[child];
            const QString key = drive.key(node.name);
            if (!claimed.contains(key) && drive.takes(node.name)) {
                node.mapped = node.name;
                claimed.insert(key);
            } else {
                left.append(child);
            }
        }
        for (const qsizetype child : std::as_const(left)) {
            ArchiveNamePlan::Node& node = plan.nodes[child];
            QString base = node.name;
            // Takes the first candidate the drive accepts; when it accepts none, the last one
            // stays as the base.
            for (const QString& candidate : os::Files::namesFor(drive.rule(), node.name)) {
                base = candidate;
                if (drive.takes(candidate))
                    break;
            }
            node.mapped = os::Files::uniqueFilename(base, [&](const QString& name) { return claimed.contains(drive.key(name)); });
            claimed.insert(drive.key(node.mapped));
        }
        for (const qsizetype child : *kids) {
            ArchiveNamePlan::Node& node = plan.nodes[child];
            const bool parentChanged = parent >= 0 && plan.nodes.at(parent).changed;
            node.path = parent < 0 ? node.mapped : plan.nodes.at(parent).path + QLatin1Char('/') + node.mapped;
            // A renamed folder marks everything below it as changed, even where a child's own name
            // stays.
            node.changed = parentChanged || node.mapped != node.name;
            if (node.mapped != node.name) {
                QString original = node.name;
                // Climbs to the top to rebuild the path as the archive has it. Only nodes whose
                // own name changed are recorded, so a renamed folder does not add its whole
                // content to the list.
                for (qsizetype up = parent; up >= 0; up = plan.nodes.at(up).parent)
                    original = plan.nodes.at(up).name + QLatin1Char('/') + original;
                plan.renamed.append({original, node.mapped});
            }
        }
    }
    return plan;
}
