#pragma once
#include <QWidget>

class AppSettings;
class QCheckBox;

// Which live readings the tray icon shows.
class MenuBarSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarSettingsPane(AppSettings& settings, QWidget* parent = nullptr);
    QList<QCheckBox*> toggles() const { return m_toggles; }

private:
    void refresh();

    AppSettings& m_settings;
    QList<QCheckBox*> m_toggles;
};
