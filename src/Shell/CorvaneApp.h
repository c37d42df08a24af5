#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QIcon;
class QMargins;
class QTimer;
class QMainWindow;
class AppModel;
class AppSettings;
class QWidget;
class MenuBarController;

namespace os {
class SingleInstance;
}

// The windowed application: creates the app-wide objects in a fixed order,
// queues the start-up task, owns the main window and its menus, and routes
// every way of quitting through the quit guard.
class CorvaneApp : public QObject {
    Q_OBJECT
public:
    // `instance`: the window lock the caller took already; without one the
    // first showMainWindow takes it.
    CorvaneApp();
    explicit CorvaneApp(std::unique_ptr<os::SingleInstance> instance);
    ~CorvaneApp() override;

    AppSettings& settings() const;
    // The catalogue, built when the first window needs it.
    AppModel& appModel();
    QMainWindow* mainWindow();
    void showMainWindow();

    // Quit from a menu or the tray: asks while a conversion runs.
    void requestQuit();
    void showAbout();
    void showHelp();
    void showLegal();
    // Opens Settings over the main window; `pane` brings one pane to the front.
    void showSettings(const QString& pane = {});

    // Openers for code outside any window (the tray icon): empty until set.
    // The application's icon, from the bundled copies of the installed
    // pictures up to `largestSize` pixels.
    static QIcon applicationIcon(int largestSize = 256);
    // The kit's look (its style and the appearance the user chose) for a
    // message shown without an application object, as a second launch's.
    static void applyLook();
    static std::function<void()>& mainWindowOpener();
    static std::function<void()>& settingsOpener();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureMenuBarController();
    void runStartupTask();
    void onMainWindowFirstAppear();
    // Starts the work held back while the first window was being drawn:
    // tool version checks, the desktop's colour scheme and the tray icon.
    void releaseStartupWork();
    void applyAppearance();
    void presentSheets();
    bool trayIconShown();
    void showSaveFailure(const QString& sentence);
    // Says once what stored state could not be read at start and where its
    // copy is: the settings file, the backup job list, the clipboard history.
    void showUnreadableState();
    // Puts the main window inside its screen's free area, where it last was
    // when that still fits; `frame` is what the window manager's frame adds.
    void placeMainWindow(const QMargins& frame);
    void saveMainWindowGeometry();

    std::unique_ptr<os::SingleInstance> m_instance;
    std::unique_ptr<AppModel> m_appModel;
    std::unique_ptr<MenuBarController> m_menuBar;
    std::unique_ptr<QMainWindow> m_mainWindow;
    std::unique_ptr<QWidget> m_about;
    std::unique_ptr<QWidget> m_help;
    std::unique_ptr<QWidget> m_legal;
    std::unique_ptr<QWidget> m_settingsWindow;
    QWidget* m_welcomeSheet = nullptr;
    QWidget* m_toolSetupSheet = nullptr;
    QPointer<QWidget> m_saveFailureNotice;
    QPointer<QWidget> m_revealFailureNotice;
    bool m_appeared = false;
    bool m_quitting = false;
    bool m_startupWorkReleased = false;
    // Moves and resizes are stored once they settle.
    QTimer* m_geometrySave = nullptr;
};
