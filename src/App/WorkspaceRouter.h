#pragma once
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

struct Workspace;

namespace os {
class UserDefaults;
}

// Which workspace the main window shows, which segment each workspace shows
// and whether the command palette is open. The first two are remembered
// across launches; the defaults are read once, here, and only written after.
// Main thread only.
class WorkspaceRouter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* keyLastWorkspaceID = "shell.lastWorkspaceID";
    static constexpr const char* keyLastSegmentSelections = "shell.lastSegmentSelections";

    explicit WorkspaceRouter(os::UserDefaults& defaults, QObject* parent = nullptr);

    // The app-wide router over the standard defaults, built on first use.
    static WorkspaceRouter& shared();

    QString selectedWorkspaceID() const { return m_selectedWorkspaceID; }
    // Stores and persists at once; closes the palette (the rail and the menu commands).
    void selectWorkspace(const QString& id);
    // Stores and persists without touching the palette.
    void setSelectedWorkspaceID(const QString& id);

    QHash<QString, QString> segmentSelections() const { return m_segmentSelections; }
    void setSegmentSelections(const QHash<QString, QString>& selections);
    // The segment bar's write: one workspace's entry, persisted at once.
    void setSegmentSelection(const QString& workspaceID, const QString& segmentID);

    bool isPaletteOpen() const { return m_isPaletteOpen; }
    void setPaletteOpen(bool open);

    // Selects the workspace and, when given, its segment; closes the palette.
    void open(const QString& workspaceID, const std::optional<QString>& segmentID = std::nullopt);

    // The remembered segment when it belongs to the workspace, else its first
    // segment; nothing when it has none.
    std::optional<QString> selectedSegmentID(const Workspace& workspace) const;

    // Asks for the Settings window with one of its panes ("tools",
    // "downloads", "tray"; anything else the first) in front: a page's way to
    // send the user to what it needs. The application opens it.
    void openSettings(const QString& pane) { Q_EMIT settingsRequested(pane); }

    // Both write in the background; a failure is told through writeFailed.
    void persistSelectedWorkspace();
    void persistSegmentSelections();

Q_SIGNALS:
    // The selection could not be saved; `sentence` says so for the user.
    void writeFailed(const QString& sentence);
    void selectedWorkspaceChanged();
    void segmentSelectionsChanged();
    void paletteOpenChanged(bool open);
    void settingsRequested(const QString& pane);

private:
    void reportWrite(bool written);

    os::UserDefaults& m_defaults;
    QString m_selectedWorkspaceID;
    QHash<QString, QString> m_segmentSelections;
    bool m_isPaletteOpen = false;
};
