#pragma once
#include <QWidget>

class AppSettings;
class QCheckBox;
class QORLabel;

// Which live readings the tray icon shows.
class MenuBarSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarSettingsPane(AppSettings& settings, QWidget* parent = nullptr);
    QList<QCheckBox*> toggles() const { return m_toggles; }
    // Shown while the desktop has no tray to put the icon in.
    QORLabel* noTrayNote() const { return m_noTray; }

private:
    void refresh();

    AppSettings& m_settings;
    QList<QCheckBox*> m_toggles;
    QORLabel* m_noTray = nullptr;
};
