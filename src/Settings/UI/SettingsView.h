#pragma once
#include <QWidget>

class AppSettings;
class AppUpdater;
class DownloadsSettingsPane;
class GeneralSettingsPane;
class MenuBarSettingsPane;
class QTabWidget;
class ToolSetupModel;
class ToolsSettingsPane;

// The Settings window's content: the General, Downloads, Tray Icon and Tools
// panes as tabs. Changes are stored at once; there is no Apply or Cancel.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppSettings& settings, AppUpdater& updater, ToolSetupModel& tools, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    GeneralSettingsPane* general() const { return m_general; }
    DownloadsSettingsPane* downloads() const { return m_downloads; }
    MenuBarSettingsPane* menuBar() const { return m_menuBar; }
    ToolsSettingsPane* tools() const { return m_tools; }
    // Brings a pane to the front: "general", "downloads", "tray" or "tools".
    void showPane(const QString& pane);

private:
    QTabWidget* m_tabs;
    GeneralSettingsPane* m_general;
    DownloadsSettingsPane* m_downloads;
    MenuBarSettingsPane* m_menuBar;
    ToolsSettingsPane* m_tools;
};
