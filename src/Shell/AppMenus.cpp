/*
 * Fills the main window's menu bar with File, View and Help. Small helper objects add actions to a
 * menu and connect them to the page commands, the router or the updater; signals from the commands
 * and the updater keep titles and enabled states current. Each helper is a child of its menu and
 * lives as long as it does. The router, commands and updater are used by reference and must
 * outlive the menus.
 */
#include "Shell/AppMenus.h"

#include "App/AppUpdater.h"
#include "App/PageCommands.h"
#include "App/WorkspaceRouter.h"
#include "SharedUI/QORWorkspaceShortcuts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

FileMenuCommands::FileMenuCommands(PageCommands& commands, QMenu* menu) : QObject(menu), m_commands(commands)
{
    m_open = menu->addAction(QStringLiteral("Open\u2026"));
    m_open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu->addSeparator();
    m_save = menu->addAction(QStringLiteral("Save"));
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_saveAs = menu->addAction(QStringLiteral("Save As\u2026"));
    m_saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // Each choice runs what is published at that moment.
    connect(m_open, &QAction::triggered, this, [this] { m_commands.performOpen(); });
    connect(m_save, &QAction::triggered, this, [this] { m_commands.performSave(); });
    connect(m_saveAs, &QAction::triggered, this, [this] { m_commands.performSaveAs(); });
    connect(&commands, &PageCommands::changed, this, &FileMenuCommands::refresh);
    // The signal covers later changes only; this call sets the titles and states for what is
    // published now.
    refresh();
}

void FileMenuCommands::refresh()
{
    // An item whose action is not published goes back to its plain title and is disabled; it is
    // never removed, so the menu keeps its shape.
    const auto apply = [](QAction* action, const std::optional<PageCommands::Action>& published,
                          const QString& fallback) {
        action->setText(published ? published->title : fallback);
        action->setEnabled(published.has_value());
    };
    apply(m_open, m_commands.open(), QStringLiteral("Open\u2026"));
    apply(m_save, m_commands.save(), QStringLiteral("Save"));
    apply(m_saveAs, m_commands.saveAs(), QStringLiteral("Save As\u2026"));
}

// The position in this table decides the shortcut: the first entry gets Ctrl+1, the eighth Ctrl+8.
// Reordering moves the keys as well. The id goes to the router and may differ from the title, as
// "text-and-data" and "Text" do.
const QList<WorkspaceMenuCommands::Entry>& WorkspaceMenuCommands::entries()
{
    static const QList<Entry> table = {{"home", "Home"},         {"media", "Media"},
                                       {"images", "Images"},     {"files", "Files"},
                                       {"text-and-data", "Text"}, {"clipboard", "Clipboard"},
                                       {"backup", "Backup"},     {"system", "System"}};
    return table;
}

WorkspaceMenuCommands::WorkspaceMenuCommands(WorkspaceRouter& router, QMenu* menu) : QObject(menu)
{
    const QList<Entry>& list = entries();
    for (int i = 0; i < list.size(); ++i) {
        QAction* action = menu->addAction(QString::fromUtf8(list[i].title));
        // A tenth entry would get an empty sequence, that is, an item without a shortcut.
        action->setShortcut(QORWorkspaceShortcuts::keySequence(i));
        const QString id = QString::fromUtf8(list[i].workspaceID);
        // The id is captured by value because the loop's variable is gone by the time the item is
        // chosen.
        connect(action, &QAction::triggered, this, [&router, id] { router.selectWorkspace(id); });
        m_workspaceActions.append(action);
    }
    menu->addSeparator();
    m_findTool = menu->addAction(QStringLiteral("Find a Tool\u2026"));
    m_findTool->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(m_findTool, &QAction::triggered, this, [&router] { router.setPaletteOpen(true); });
}

CheckForUpdatesMenuItem::CheckForUpdatesMenuItem(AppUpdater& updater, QMenu* menu) : QObject(menu)
{
    m_action = menu->addAction(QStringLiteral("Check for Updates\u2026"));
    // The state is read once here, since the signal connected below only tells of changes.
    m_action->setEnabled(updater.canCheckForUpdates());
    // The updater is the receiver, so the connection ends if it is destroyed first.
    connect(m_action, &QAction::triggered, &updater, &AppUpdater::checkForUpdates);
    connect(&updater, &AppUpdater::canCheckForUpdatesChanged, m_action, &QAction::setEnabled);
}

void AppMenus::install(QMenuBar* bar, WorkspaceRouter& router, PageCommands& commands, AppUpdater& updater,
                       const Handlers& handlers)
{
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // The pointer is not kept: the helper hands itself to the menu as a child, and the menu
    // deletes it.
    new FileMenuCommands(commands, file);
    file->addSeparator();
    if (handlers.settings) {
        QAction* settings = file->addAction(QStringLiteral("Settings\u2026"));
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        // Menu roles matter where the platform has an application menu, as macOS does: Qt moves
        // the item there. Elsewhere it stays where it was added.
        settings->setMenuRole(QAction::PreferencesRole);
        QObject::connect(settings, &QAction::triggered, bar, handlers.settings);
        file->addSeparator();
    }
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Quit is listed even without a handler, and choosing it then does nothing; About below works
    // alike. The lambda holds a copy, so the caller's Handlers may be gone by then.
    QObject::connect(quit, &QAction::triggered, bar, [q = handlers.quit] {
        if (q)
            q();
    });

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    new WorkspaceMenuCommands(router, view);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    if (handlers.help) {
        QAction* helpItem = help->addAction(QStringLiteral("Corvane Help"));
        helpItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash));
        QObject::connect(helpItem, &QAction::triggered, bar, handlers.help);
        help->addSeparator();
    }
    // This item and About are added whether or not there is a help handler, so the Help menu is
    // never empty.
    new CheckForUpdatesMenuItem(updater, help);
    QAction* about = help->addAction(QStringLiteral("About Corvane"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, bar, [a = handlers.about] {
        if (a)
            a();
    });
}
