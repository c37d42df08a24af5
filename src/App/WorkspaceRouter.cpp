/*
 * Holds the shell's navigation state and keeps a copy of the selections in the stored defaults.
 * The constructor reads the saved values; later changes update the member, request a write and
 * then emit a signal, so listeners read the new value. Ids are taken unchecked, and a stale one is
 * dealt with on reading, for segments in selectedSegmentID().
 */
#include "App/WorkspaceRouter.h"

#include "App/Workspace.h"
#include "OS/UserDefaults.h"

namespace {
QString routerKey(const char* k) { return QString::fromLatin1(k); }
} // namespace

WorkspaceRouter::WorkspaceRouter(os::UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    m_selectedWorkspaceID = defaults.string(routerKey(keyLastWorkspaceID)).value_or(QStringLiteral("home"));
    // The stored map counts only when every value is text; anything else and
    // every workspace starts on its first segment.
    if (const auto stored = defaults.dictionary(routerKey(keyLastSegmentSelections))) {
        // Filled apart from the member, so a bad value halfway through leaves no half-read map
        // behind.
        QHash<QString, QString> selections;
        bool valid = true;
        for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
            if (it.value().typeId() != QMetaType::QString) {
                valid = false;
                break;
            }
            selections.insert(it.key(), it.value().toString());
        }
        if (valid)
            m_segmentSelections = selections;
    }
}

WorkspaceRouter& WorkspaceRouter::shared()
{
    // The router is never deleted, so its destructor does not run at exit.
    static WorkspaceRouter* router = new WorkspaceRouter(os::UserDefaults::standard());
    return *router;
}

void WorkspaceRouter::selectWorkspace(const QString& id)
{
    setSelectedWorkspaceID(id);
    setPaletteOpen(false);
}

// Writes and emits even when the id is unchanged, unlike setPaletteOpen(); a slot that always
// calls back in here would recurse.
void WorkspaceRouter::setSelectedWorkspaceID(const QString& id)
{
    m_selectedWorkspaceID = id;
    persistSelectedWorkspace();
    Q_EMIT selectedWorkspaceChanged();
}

void WorkspaceRouter::setSegmentSelections(const QHash<QString, QString>& selections)
{
    m_segmentSelections = selections;
    persistSegmentSelections();
    Q_EMIT segmentSelectionsChanged();
}

void WorkspaceRouter::setSegmentSelection(const QString& workspaceID, const QString& segmentID)
{
    QHash<QString, QString> selections = m_segmentSelections;
    selections.insert(workspaceID, segmentID);
    setSegmentSelections(selections);
}

void WorkspaceRouter::setPaletteOpen(bool open)
{
    if (m_isPaletteOpen == open)
        return;
    m_isPaletteOpen = open;
    Q_EMIT paletteOpenChanged(open);
}

// Both members are set before either signal goes out. Calling the two setters in turn would
// announce the new workspace while its old segment was still in place.
void WorkspaceRouter::open(const QString& workspaceID, const std::optional<QString>& segmentID)
{
    m_selectedWorkspaceID = workspaceID;
    persistSelectedWorkspace();
    if (segmentID) {
        m_segmentSelections.insert(workspaceID, *segmentID);
        persistSegmentSelections();
    }
    Q_EMIT selectedWorkspaceChanged();
    if (segmentID)
        Q_EMIT segmentSelectionsChanged();
    setPaletteOpen(false);
}

std::optional<QString> WorkspaceRouter::selectedSegmentID(const Workspace& workspace) const
{
    if (workspace.segments.isEmpty())
        return std::nullopt;
    // The remembered id counts only if the workspace still has that page. With "qr-code.main"
    // stored for "images" but the QR page absent, the first segment is given. The stored entry
    // stays, so it applies again once the page is back.
    const auto it = m_segmentSelections.constFind(workspace.id);
    if (it != m_segmentSelections.constEnd()) {
        for (const WorkspaceSegment& segment : workspace.segments) {
            if (segment.id == it.value())
                return segment.id;
        }
    }
    return workspace.segments.first().id;
}

// Every click persists, so the writes go through the background writer, which
// folds a quick run of clicks into one file write.
void WorkspaceRouter::persistSelectedWorkspace()
{
    m_defaults.setSoon(routerKey(keyLastWorkspaceID), m_selectedWorkspaceID, this,
                       [this](bool written) { reportWrite(written); });
}

// A failed write does not undo the selection in memory.
void WorkspaceRouter::reportWrite(bool written)
{
    if (written)
        return;
    Q_EMIT writeFailed(QStringLiteral("Couldn't save which page is open: the settings file is busy or can't be "
                                      "written. The next start may open on another page."));
}

void WorkspaceRouter::persistSegmentSelections()
{
    // The whole map is written each time, with text values only, which is what the constructor's
    // check demands.
    QVariantMap map;
    for (auto it = m_segmentSelections.constBegin(); it != m_segmentSelections.constEnd(); ++it)
        map.insert(it.key(), it.value());
    m_defaults.setSoon(routerKey(keyLastSegmentSelections), map, this,
                       [this](bool written) { reportWrite(written); });
}
