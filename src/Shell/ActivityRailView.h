#pragma once
#include "App/Workspace.h"

#include <QWidget>

#include <functional>

class AppSettings;
class QAbstractButton;
class QORActivityRail;
class WorkspaceRouter;
enum class Appearance;

// The application's rail: the kit's rail over the workspace list, with the
// appearance button (system → dark → light) and the Settings button at its foot.
class ActivityRailView : public QWidget {
    Q_OBJECT
public:
    ActivityRailView(const QList<Workspace>& workspaces, WorkspaceRouter& router, AppSettings& settings,
                     std::function<void()> openSettings, QWidget* parent = nullptr);

    QORActivityRail* rail() const { return m_rail; }
    QAbstractButton* appearanceButton() const { return m_appearance; }
    QAbstractButton* settingsButton() const { return m_settingsButton; }

    static Appearance nextAppearance(Appearance current);
    static QString appearanceName(Appearance appearance);
    static QString appearanceToolTip(Appearance current);

private:
    void refreshAppearanceButton();

    AppSettings& m_settings;
    QORActivityRail* m_rail;
    QAbstractButton* m_appearance;
    QAbstractButton* m_settingsButton;
};
