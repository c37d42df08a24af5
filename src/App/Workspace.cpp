/*
 * Regroups the tools' pages into the workspaces of the rail. Two fixed tables drive this, joined
 * by workspace id: placements() says where a page goes, groups() gives the order and wording of
 * the workspaces. workspaces() indexes the pages by id, files them by the first table, collects
 * the ones it does not name and then walks the second table. allWorkspaces() sets that result
 * between two fixed entries. Page builders are only passed along here, not run.
 */
#include "App/Workspace.h"

#include <QHash>
#include <QSet>

namespace WorkspaceLayout {

// Row order within one workspace is its segment order, and the first segment present is what the
// router falls back to. For "media" that is Download, or Convert when the download page is absent.
const QList<Placement>& placements()
{
    static const QList<Placement> table = {
        {"downloads.download", "media", "Download"},
        {"media-convert.main", "media", "Convert"},
        {"subtitles.live", "media", "Live Subtitles"},
        {"subtitles.file", "media", "From File"},
        {"quick-edit.main", "images", "Quick Edit"},
        {"image-utilities.main", "images", "Convert & Resize"},
        {"grab-text.main", "images", "Grab Text"},
        {"qr-code.main", "images", "QR"},
        {"color-tools.main", "images", "Color"},
        {"batch-rename.main", "files", "Rename"},
        {"pdf-utilities.main", "files", "PDF"},
        {"archive-utilities.main", "files", "Archives"},
        {"file-metadata.main", "files", "Metadata"},
        {"text-utilities.main", "text-and-data", "Transform"},
        {"text-diff.main", "text-and-data", "Diff"},
        {"hash-generator.main", "text-and-data", "Hashes"},
        {"password-generator.main", "text-and-data", "Password"},
        {"clipboard.main", "clipboard", "History"},
        {"backup.setup", "backup", "Set up"},
    };
    return table;
}

// Each workspace id used in placements() must have a row here. workspaces() reads only these
// groups, so a page filed under another id would count as placed yet appear nowhere.
const QList<Group>& groups()
{
    static const QList<Group> table = {
        {"media", "Media", "Download \u00B7 Convert \u00B7 Subtitles", "arrow.down.circle"},
        {"images", "Images", "Quick Edit \u00B7 Convert & Resize \u00B7 Grab Text \u00B7 QR \u00B7 Color",
         "photo.on.rectangle.angled"},
        {"files", "Files", "Rename \u00B7 PDF \u00B7 Archives \u00B7 Metadata", "folder"},
        {"text-and-data", "Text", "Transform \u00B7 Diff \u00B7 Hashes \u00B7 Password", "textformat"},
        {"clipboard", "Clipboard", "History", "doc.on.clipboard"},
        {"backup", "Backup", "Cloud backup", "externaldrive.badge.icloud"},
    };
    return table;
}

// With just the pages "qr-code.main" and an unlisted "x.main", the result is "images" holding the
// one segment QR, then "more" holding "x.main".
QList<Workspace> workspaces(const QList<CapabilityDescriptor>& capabilities)
{
    // The hash finds a page by id but has no useful order, so `order` keeps the sequence in which
    // the tools list their pages. For a repeated id the hash holds the last page, while the list
    // holds the id twice.
    QHash<QString, CapabilityDestination> byID;
    QStringList order;
    for (const CapabilityDescriptor& descriptor : capabilities) {
        for (const CapabilityDestination& destination : descriptor.destinations) {
            byID.insert(destination.id, destination);
            order.append(destination.id);
        }
    }

    QSet<QString> placed;
    QHash<QString, QList<WorkspaceSegment>> segments;
    for (const Placement& row : placements()) {
        const QString id = QString::fromUtf8(row.destinationID);
        auto it = byID.constFind(id);
        // A row whose page is not among the given tools is skipped, so the table may name pages
        // that are not enabled.
        if (it == byID.constEnd())
            continue;
        placed.insert(id);
        segments[QString::fromUtf8(row.workspaceID)].append(
            {it->id, QString::fromUtf8(row.segmentTitle), it->makeView});
    }

    QList<WorkspaceSegment> leftovers;
    for (const QString& id : order) {
        if (placed.contains(id))
            continue;
        // A repeated id appears once, with the page that replaced the earlier one.
        placed.insert(id);
        // The id is sure to be in the hash, as both containers were filled together; otherwise
        // operator[] would insert an empty page.
        const CapabilityDestination& destination = byID[id];
        leftovers.append({destination.id, destination.title, destination.makeView});
    }

    QList<Workspace> result;
    for (const Group& group : groups()) {
        // value() gives an empty list for a group that received no page, and such a group is left
        // out.
        const QList<WorkspaceSegment> list = segments.value(QString::fromUtf8(group.id));
        if (list.isEmpty())
            continue;
        result.append({QString::fromUtf8(group.id), QString::fromUtf8(group.title), QString::fromUtf8(group.subtitle),
                       QString::fromUtf8(group.systemImage), list});
    }
    if (!leftovers.isEmpty()) {
        result.append({QStringLiteral("more"), QStringLiteral("More"), QStringLiteral("Other tools"),
                       QStringLiteral("square.grid.2x2"), leftovers});
    }
    return result;
}

// Home and System are added even when there are no tools, so this list is not empty. The id "home"
// must match the one WorkspaceRouter starts on when nothing is stored.
QList<Workspace> allWorkspaces(const QList<CapabilityDescriptor>& capabilities,
                               CapabilityDestination::ViewMaker homeView,
                               CapabilityDestination::ViewMaker systemOverview,
                               CapabilityDestination::ViewMaker drivesView)
{
    QList<Workspace> result;
    result.append({QStringLiteral("home"), QStringLiteral("Home"),
                   QStringLiteral("Anything needing attention, and where you left off"), QStringLiteral("house"),
                   {{QStringLiteral("home.main"), QStringLiteral("Home"), std::move(homeView)}}});
    result.append(workspaces(capabilities));
    result.append({QStringLiteral("system"), QStringLiteral("System"),
                   QStringLiteral("Storage \u00B7 Cleaner \u00B7 Drives"), QStringLiteral("gauge"),
                   {{QStringLiteral("system.main"), QStringLiteral("Overview"), std::move(systemOverview)},
                    {QStringLiteral("system.drives"), QStringLiteral("Drives"), std::move(drivesView)}}});
    return result;
}

// The pointer refers into the caller's list, so it is valid only while that list lives unchanged;
// do not pass a temporary. It is null only for an empty list. Falling back to the first entry
// covers a remembered id whose workspace is no longer there.
const Workspace* selectedWorkspace(const QList<Workspace>& workspaces, const QString& selectedID)
{
    for (const Workspace& workspace : workspaces) {
        if (workspace.id == selectedID)
            return &workspace;
    }
    return workspaces.isEmpty() ? nullptr : &workspaces.first();
}

} // namespace WorkspaceLayout
