#pragma once
#include <QWidget>

class AppSettings;
class AppUpdater;
class QCheckBox;
class QORButton;
class QORLabel;
class QORSegmentBar;

// Appearance and the taskbar choice, update checks, launch at login and the
// reset of the app-wide settings. Every change is stored at once.
class GeneralSettingsPane : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsPane(AppSettings& settings, AppUpdater& updater, QWidget* parent = nullptr);

    static QString taskbarCaption(bool showInDock);

    // Takes the toggle's new value: changes the autostart entry, then shows
    // the entry's real state and the failure, if any.
    void launchAtLoginChanged(bool on);

    QCheckBox* showInDockToggle() const { return m_showInDock; }
    QORLabel* taskbarCaptionLabel() const { return m_dockCaption; }
    QCheckBox* automaticChecksToggle() const { return m_automatic; }
    QORLabel* statusLabel() const { return m_status; }
    QCheckBox* launchAtLoginToggle() const { return m_launchAtLogin; }
    QORLabel* loginItemErrorLabel() const { return m_loginError; }
    QORLabel* loginProgramLabel() const { return m_loginProgram; }
    QORButton* resetButton() const { return m_reset; }
    QORSegmentBar* appearancePicker() const { return m_appearance; }

private:
    void refresh();

    AppSettings& m_settings;
    AppUpdater& m_updater;
    QORSegmentBar* m_appearance;
    QCheckBox* m_showInDock;
    QORLabel* m_dockCaption;
    QCheckBox* m_automatic;
    QORLabel* m_status;
    QCheckBox* m_launchAtLogin;
    QORLabel* m_loginError;
    QORLabel* m_loginProgram = nullptr;
    QORButton* m_reset;
};
