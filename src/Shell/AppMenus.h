#pragma once
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class AppUpdater;
class PageCommands;
class WorkspaceRouter;

// The File menu's Open…, Save and Save As… items: titled and enabled from
// the actions the page in front publishes.
class FileMenuCommands : public QObject {
    Q_OBJECT
public:
    FileMenuCommands(PageCommands& commands, QMenu* menu);
    QAction* openAction() const { return m_open; }
    QAction* saveAction() const { return m_save; }
    QAction* saveAsAction() const { return m_saveAs; }

private:
    void refresh();

    PageCommands& m_commands;
    QAction* m_open;
    QAction* m_save;
    QAction* m_saveAs;
};

// The workspace items with Ctrl+1 … Ctrl+8 and "Find a Tool…" (Ctrl+K).
class WorkspaceMenuCommands : public QObject {
    Q_OBJECT
public:
    struct Entry {
        const char* workspaceID;
        const char* title;
    };
    static const QList<Entry>& entries();

    WorkspaceMenuCommands(WorkspaceRouter& router, QMenu* menu);
    QList<QAction*> workspaceActions() const { return m_workspaceActions; }
    QAction* findToolAction() const { return m_findTool; }

private:
    QList<QAction*> m_workspaceActions;
    QAction* m_findTool;
};

// "Check for Updates…", enabled while the updater accepts a check.
class CheckForUpdatesMenuItem : public QObject {
    Q_OBJECT
public:
    CheckForUpdatesMenuItem(AppUpdater& updater, QMenu* menu);
    QAction* action() const { return m_action; }

private:
    QAction* m_action;
};

// Builds the main window's menu bar.
namespace AppMenus {
struct Handlers {
    std::function<void()> quit;
    std::function<void()> about;
    std::function<void()> help; // none: no Help item
    std::function<void()> settings; // none: no Settings item
};
void install(QMenuBar* bar, WorkspaceRouter& router, PageCommands& commands, AppUpdater& updater,
             const Handlers& handlers);
} // namespace AppMenus
