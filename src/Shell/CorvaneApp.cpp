#include "Shell/CorvaneApp.h"

#include "App/AppModel.h"
#include "App/AppSettings.h"
#include "App/AppUpdater.h"
#include "App/PageCommands.h"
#include "Shell/AboutView.h"
#include "Shell/AppMenus.h"
#include "Shell/CapabilityCatalogue.h"
#include "Shell/QuitGuard.h"
#include "Shell/StatusBarView.h"
#include "Shell/WorkspaceShellView.h"
#include "App/WorkspaceRouter.h"
#include "BuildConfig.h"
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Downloads/Activity/DownloadsQueueLookup.h"
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardState.h"
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Dock.h"
#include "OS/Desktop.h"
#include "OS/SingleInstance.h"
#include "OS/StartupHeap.h"
#include "OS/StartupHold.h"
#include "OS/UserDefaults.h"
#include "Settings/HomeResume.h"
#include "Settings/UI/HelpView.h"
#include "Settings/UI/HomeView.h"
#include "Settings/UI/LegalView.h"
#include "Settings/UI/SettingsView.h"
#include "Settings/UI/WelcomeView.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORControlStyle.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORPlacement.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORWindowKeys.h"
#include "System/TelemetryHub.h"
#include "System/UI/MenuBarController.h"
#include "System/UI/DrivesView.h"
#include "System/UI/SystemView.h"
#include "Tools/ToolSetupModel.h"
#include "Tools/UI/ToolSetupView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {
// How long work held for the first window waits when that window is never
// exposed.
constexpr int kStartupWorkFallbackMs = 3000;
// The main window's last place and size: [x, y, width, height] of its
// client area, in the desktop's coordinates.
const QString kMainWindowGeometryKey = QStringLiteral("shell.mainWindowGeometry");
// The size a first start asks for, where the screen has room.
constexpr QSize kPreferredMainWindowSize(1180, 760);
// What a window manager's frame adds, assumed until the window is framed.
constexpr QMargins kAssumedFrame(4, 32, 4, 4);

std::optional<QRect> savedMainWindowGeometry()
{
    const auto values = os::UserDefaults::standard().array(kMainWindowGeometryKey);
    if (!values || values->size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = values->at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect rect(v[0], v[1], v[2], v[3]);
    return rect.isValid() ? std::optional(rect) : std::nullopt;
}
} // namespace

QIcon CorvaneApp::applicationIcon(int largestSize)
{
    // The same pictures that `cmake --install` puts in the hicolor theme,
    // bundled so a copy run from its build folder has them too.
    // Read as PNG by name: a reader left to guess the format (as
    // QIcon::addFile's is) first loads every image-format plugin installed
    // and their libraries to ask each one, a cost the first window waits for.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        if (size > largestSize)
            break;
        QImageReader reader(QStringLiteral(":/desktop/hicolor/%1x%1/apps/org.corvane.Corvane.png").arg(size),
                            QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        if (const QImage picture = reader.read(); !picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

CorvaneApp::CorvaneApp() : CorvaneApp(nullptr) {}

CorvaneApp::CorvaneApp(std::unique_ptr<os::SingleInstance> instance)
    : m_instance(std::move(instance))
{
    // 1. The quit guard: closing the window is not left to Qt, so every way
    //    out passes the guard (Quit items and the last window's close).
    QApplication::setQuitOnLastWindowClosed(false);
    QORControlStyle::install();
    // Tool version checks (child processes) and the read of what another
    // program left on the clipboard (a second display connection) wait until
    // the first window has been drawn (see onMainWindowFirstAppear).
    os::StartupHold::hold();
    // 2–3. The settings and the catalogue are made on first use.
    // 4. The tray icon comes once the first window has been drawn (see
    //    releaseStartupWork): nothing on it is needed to draw the window.
    // 5. The kit follows the desktop's appearance, with no signature colouring.
    QORAppearance::setPolicy(QORAppearancePolicy::system);
    QORTheme::setSignature(QORSignature::none);
    // The desktop's own scheme is asked over the session bus: before the
    // first window only when that window is drawn in it (applyAppearance),
    // else once the window is up (releaseStartupWork).
    // 6–7. The former downloader's settings, then the appearance default.
    auto& defaults = os::UserDefaults::standard();
    const auto toldIfLost = [this](bool written) {
        if (!written)
            showSaveFailure(QStringLiteral("Couldn't save the settings Corvane sets up on its first start: the "
                                           "settings file is busy or can't be written. They last until Corvane quits."));
    };
    AppSettings::migrateLegacyDefaults(nullptr, defaults, QString::fromUtf8(build::bundleIdentifier), this,
                                       toldIfLost);
    AppSettings::applyAppearanceDefault(defaults, this, toldIfLost);
    applyAppearance();
    connect(&settings(), &AppSettings::appearanceChanged, this, &CorvaneApp::applyAppearance);
    // A setting that couldn't be saved is told, one notice at a time.
    connect(&settings(), &AppSettings::writeFailed, this, &CorvaneApp::showSaveFailure);
    connect(&WorkspaceRouter::shared(), &WorkspaceRouter::writeFailed, this, &CorvaneApp::showSaveFailure);
    connect(&WorkspaceRouter::shared(), &WorkspaceRouter::settingsRequested, this,
            [this](const QString& pane) { showSettings(pane); });
    // 8. Live readings every two seconds.
    TelemetryHub::shared().start(2.0);
    // 9. Work that must wait until the event loop turns.
    QTimer::singleShot(0, this, &CorvaneApp::runStartupTask);

    // A "Show" that no file manager could carry out says so, one notice at a time.
    os::Desktop::setRevealFailureReporter([this](const QString& sentence) {
        if (m_revealFailureNotice)
            return;
        QMessageBox* notice = QORDialogs::warningBox(m_mainWindow ? m_mainWindow.get() : nullptr,
                                                     QStringLiteral("Show in Folder"), sentence);
        notice->addButton(QMessageBox::Ok);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        m_revealFailureNotice = notice;
        notice->open();
    });
    mainWindowOpener() = [this] { showMainWindow(); };
    settingsOpener() = [this] { showSettings(); };
    connect(&AppUpdater::shared(), &AppUpdater::checkFinished, this, [this](const AppUpdater::Result& result) {
        using Kind = AppUpdater::Result::Kind;
        const std::unique_ptr<QMessageBox> box(QORDialogs::messageBox(
            m_mainWindow ? m_mainWindow.get() : nullptr,
            result.kind == Kind::failed            ? QORDialogs::Tone::failure
            : result.kind == Kind::updateAvailable ? QORDialogs::Tone::information
                                                   : QORDialogs::Tone::success,
            QStringLiteral("Check for Updates"), result.message, result.notes));
        QPushButton* page = nullptr;
        if (result.kind == Kind::updateAvailable && result.downloadPage.isValid())
            page = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Ok);
        box->exec();
        if (page && box->clickedButton() == page && result.downloadPage.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(result.downloadPage);
    });
}

CorvaneApp::~CorvaneApp()
{
    os::Desktop::setRevealFailureReporter({});
    // Never left held for work that outlives this object.
    if (!m_startupWorkReleased)
        os::StartupHold::release();
}

void CorvaneApp::releaseStartupWork()
{
    if (m_startupWorkReleased)
        return;
    m_startupWorkReleased = true;
    os::StartupHold::release();
    // What the first window didn't use of the heap set aside for it goes back.
    os::StartupHeap::release();
    // Windows, dialogs and the About window show the application's own icon;
    // the desktop entry (set in main) ties the window to the installed icon
    // meanwhile. Every window sends each size of its icon to the X server;
    // the largest, four times the next, only where a picture is shown (About).
    QApplication::setWindowIcon(applicationIcon(128));
    // A second launch keeps asking while the window is starting.
    if (m_instance && m_instance->isHeld() && !m_instance->listenForShowRequests([this] { showMainWindow(); }))
        std::fputs("Corvane couldn't open the socket a second launch asks it through; a second launch will "
                   "report that this window didn't answer.\n", stderr);
    QORAppearanceState::instance().followSystem();
    ensureMenuBarController();
    // The menu then opens at its full size, its process rows already there.
    m_menuBar->prepareRows();
    // A due update check opens the network library.
    AppUpdater::shared().checkIfDue();
}

void CorvaneApp::ensureMenuBarController()
{
    if (m_menuBar)
        return;
    MenuBarController::Handlers handlers;
    handlers.showMainWindow = [this] { showMainWindow(); };
    handlers.openSettings = [] {
        const auto& opener = settingsOpener();
        if (!opener)
            return false;
        opener();
        return true;
    };
    handlers.checkForUpdates = [] { AppUpdater::shared().checkForUpdates(); };
    handlers.quit = [this] { requestQuit(); };
    m_menuBar = std::make_unique<MenuBarController>(MenuBarController::Sources::live(), handlers);
    // Without a tray the tray icon's menu lives in the window's menu bar.
    if (m_mainWindow && !m_menuBar->isTrayShown())
        m_mainWindow->menuBar()->addMenu(m_menuBar->menu());
}

std::function<void()>& CorvaneApp::mainWindowOpener()
{
    static std::function<void()> opener;
    return opener;
}

std::function<void()>& CorvaneApp::settingsOpener()
{
    static std::function<void()> opener;
    return opener;
}

AppSettings& CorvaneApp::settings() const
{
    return AppSettings::shared();
}

AppModel& CorvaneApp::appModel()
{
    if (!m_appModel)
        m_appModel = std::make_unique<AppModel>(settings(), CapabilityCatalogue::factories());
    return *m_appModel;
}

void CorvaneApp::runStartupTask()
{
    // Backup schedules are brought in step with the stored jobs; systemctl
    // runs on the thread pool, and the scheduler records what it finds. The
    // taskbar rule needs no observers: it is asked when the window closes
    // (see eventFilter).
    (void)BackupScheduler::shared().refreshInBackground(BackupJobStore::shared().jobs());
    // Backup records are written in the background (outcomes come in every
    // few seconds); one that does not land is told like a setting.
    connect(&BackupJobStore::shared(), &BackupJobStore::writeFailed, this, &CorvaneApp::showSaveFailure);
    connect(&BackupConnectionStore::shared(), &BackupConnectionStore::writeFailed, this, &CorvaneApp::showSaveFailure);
}

namespace {
// The chosen appearance, drawn from now on.
void showAppearance(Appearance appearance)
{
    switch (appearance) {
    case Appearance::system:
        QORAppearanceState::instance().followSystem();
        QORAppearanceState::instance().setOverride(std::nullopt);
        break;
    case Appearance::light:
        QORAppearanceState::instance().setOverride(QORColorScheme::light);
        break;
    case Appearance::dark:
        QORAppearanceState::instance().setOverride(QORColorScheme::dark);
        break;
    }
}
} // namespace

void CorvaneApp::applyLook()
{
    QORControlStyle::install();
    QApplication::setWindowIcon(applicationIcon(64));
    showAppearance(AppSettings::shared().appearance());
}

void CorvaneApp::applyAppearance()
{
    showAppearance(settings().appearance());
}

QMainWindow* CorvaneApp::mainWindow()
{
    if (m_mainWindow)
        return m_mainWindow.get();
    m_mainWindow = std::make_unique<QMainWindow>();
    QMainWindow* window = m_mainWindow.get();
    window->setWindowTitle(QStringLiteral("%1 Beta").arg(QString::fromUtf8(build::productName)));

    WorkspaceShellView::Pages pages;
    auto* resume = new HomeResume(WorkspaceRouter::shared(), window);
    pages.home = [this, resume] {
        HomeView::Sources sources;
        sources.router = &WorkspaceRouter::shared();
        sources.backups = &BackupJobStore::shared();
        sources.files = &FileDownloadManager::shared();
        sources.tools = &ToolSetupModel::shared();
        sources.queue = DownloadsQueueLookup::downloadsQueue(appModel().stateStore(), settings());
        sources.resume = resume;
        sources.telemetry = &TelemetryHub::shared();
        sources.openSettings = [this](const QString& pane) { showSettings(pane); };
        return new HomeView(std::move(sources));
    };
    pages.systemOverview = [] { return new SystemView(TelemetryHub::shared()); };
    pages.drives = [] { return new DrivesView; };
    pages.openSettings = settingsOpener();
    auto* shell = new WorkspaceShellView(appModel().capabilities(), WorkspaceRouter::shared(), settings(),
                                         TelemetryHub::shared(), pages);
    window->setCentralWidget(shell);
    placeMainWindow(kAssumedFrame);
    m_geometrySave = new QTimer(this);
    m_geometrySave->setSingleShot(true);
    m_geometrySave->setInterval(500);
    connect(m_geometrySave, &QTimer::timeout, this, &CorvaneApp::saveMainWindowGeometry);

    // Direct file downloads in progress, for the status bar.
    FileDownloadManager& downloads = FileDownloadManager::shared();
    StatusBarView* status = shell->statusBar();
    status->setActiveDownloadCount(downloads.activeItems());
    connect(&downloads, &FileDownloadManager::itemsChanged, status,
            [status, &downloads] { status->setActiveDownloadCount(downloads.activeItems()); });

    AppMenus::Handlers handlers;
    handlers.quit = [this] { requestQuit(); };
    handlers.about = [this] { showAbout(); };
    handlers.help = [this] { showHelp(); };
    handlers.settings = [this] { showSettings(); };
    AppMenus::install(window->menuBar(), WorkspaceRouter::shared(), PageCommands::shared(), AppUpdater::shared(),
                      handlers);
    // A tray menu made before the window goes into its menu bar as well.
    if (m_menuBar && !m_menuBar->isTrayShown())
        window->menuBar()->addMenu(m_menuBar->menu());
    window->installEventFilter(this);
    // Docks and task bars put the window under its launcher (the desktop
    // entry's StartupWMClass matches the window's class as well).
    os::Desktop::nameDesktopEntry(window->winId(), QGuiApplication::desktopFileName());
    return window;
}

void CorvaneApp::placeMainWindow(const QMargins& frame)
{
    QMainWindow* window = m_mainWindow.get();
    const std::optional<QRect> saved = savedMainWindowGeometry();
    QScreen* screen = saved ? QGuiApplication::screenAt(saved->center()) : nullptr;
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->setGeometry(QORPlacement::windowGeometry(screen->availableGeometry(), frame, kPreferredMainWindowSize,
                                                     minimum, saved));
}

void CorvaneApp::saveMainWindowGeometry()
{
    QMainWindow* window = m_mainWindow.get();
    if (!window || !window->isVisible() ||
        (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect g = window->geometry();
    os::UserDefaults::standard().setSoon(kMainWindowGeometryKey,
                                         QVariantList{g.x(), g.y(), g.width(), g.height()});
}

void CorvaneApp::showMainWindow()
{
    // The command line asks this lock whether the window is open, and a
    // second launch asks through its socket for the window to come forward;
    // the socket opens with the work held for the first window.
    if (!m_instance) {
        m_instance = std::make_unique<os::SingleInstance>();
        m_instance->acquire();
    }
    QMainWindow* window = mainWindow();
    // Brought back from the taskbar too, when it was minimised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    // A sheet that waits for an answer (Welcome, Set Up Tools) stays above
    // its window, or the window would look frozen.
    if (QWidget* sheet = QApplication::activeModalWidget(); sheet && sheet->window() != window) {
        sheet->raise();
        sheet->activateWindow();
    }
    if (!m_appeared) {
        m_appeared = true;
        onMainWindowFirstAppear();
    }
}

void CorvaneApp::onMainWindowFirstAppear()
{
    // Brought to the front once it is on screen.
    QTimer::singleShot(0, this, [this] {
        if (m_mainWindow) {
            m_mainWindow->raise();
            m_mainWindow->activateWindow();
        }
    });
    // What was held for the first window starts once that window has been
    // drawn: on its first exposure, when the loop is next about to wait (the
    // display connection is flushed then, so the picture has gone out), or
    // after a while if it is never exposed (shown minimised, say).
    if (QWindow* handle = m_mainWindow ? m_mainWindow->windowHandle() : nullptr)
        handle->installEventFilter(this);
    QTimer::singleShot(kStartupWorkFallbackMs, this, &CorvaneApp::releaseStartupWork);
    FileDownloadManager::shared().setDestinationProvider([] { return AppSettings::shared().downloadFolderURL(); });
    // Already running: this does nothing more.
    TelemetryHub::shared().start(2.0);
    ClipboardDownloadWatcher::shared().start(1.0);
    presentSheets();
    // Accepting the policy brings the tool-setup sheet without a restart.
    connect(&settings(), &AppSettings::changed, this, &CorvaneApp::presentSheets);
    showUnreadableState();
}

void CorvaneApp::showUnreadableState()
{
    QStringList sentences;
    // The settings file holds the job list: its sentence says both.
    if (const auto settingsLost = AppSettings::unreadableFileNotice(os::UserDefaults::standard()))
        sentences << *settingsLost;
    else if (const auto jobsLost = BackupJobStore::shared().unreadableJobList())
        sentences << *jobsLost;
    // Only a history that was opened (the clipboard workspace is on) is asked.
    if (appModel().stateStore().contains(QStringLiteral("clipboard.store"))) {
        const QString historyLost = ClipboardState::historyStore(appModel().stateStore())->unreadableNotice();
        if (!historyLost.isEmpty())
            sentences << historyLost;
    }
    if (sentences.isEmpty() || !m_mainWindow)
        return;
    // Above the welcome sheet when that is up, so it is seen first.
    QWidget* parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_mainWindow.get();
    QMessageBox* notice = QORDialogs::warningBox(parent, QStringLiteral("Saved Data Couldn't Be Read"),
                                                 sentences.join(QStringLiteral("\n\n")));
    notice->setObjectName(QStringLiteral("unreadableStateNotice"));
    notice->addButton(QMessageBox::Ok);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->open();
}

void CorvaneApp::presentSheets()
{
    // Until the policy is accepted on the welcome sheet, the tool-setup sheet waits.
    AppSettings& s = settings();
    if (m_mainWindow && !s.policyAccepted() && !m_welcomeSheet) {
        auto* welcome = new WelcomeSheet(s, m_mainWindow.get(), [this] { requestQuit(); });
        connect(welcome, &QDialog::finished, this, [this, welcome] {
            m_welcomeSheet = nullptr;
            welcome->deleteLater();
            // Accepting leads straight on to the tool-setup sheet.
            QTimer::singleShot(0, this, &CorvaneApp::presentSheets);
        });
        m_welcomeSheet = welcome;
        welcome->open();
    }
    if (m_toolSetupSheet || !m_mainWindow || !s.policyAccepted() || s.toolSetupPromptDone() ||
        !ToolSetupModel::shared().hasMissingTools())
        return;
    auto* sheet = new QDialog(m_mainWindow.get());
    sheet->setWindowTitle(QStringLiteral("Set Up Tools"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ToolSetupView(ToolSetupModel::shared(), [sheet] { sheet->accept(); }));
    // However it goes away, the prompt is not shown again.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        settings().setToolSetupPromptDone(true);
        m_toolSetupSheet = nullptr;
        sheet->deleteLater();
    });
    m_toolSetupSheet = sheet;
    sheet->open();
}

bool CorvaneApp::trayIconShown()
{
    // Closed before the tray icon came: it is made now, as it would have been.
    ensureMenuBarController();
    return m_menuBar->isTrayShown();
}

void CorvaneApp::requestQuit()
{
    if (m_quitting)
        return;
    if (!QuitGuard::shouldTerminate(m_mainWindow ? m_mainWindow.get() : nullptr))
        return;
    m_quitting = true;
    QApplication::quit();
}

bool CorvaneApp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && m_mainWindow && watched == m_mainWindow->windowHandle() &&
        m_mainWindow->windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        // Framed now: a frame larger than assumed must not push the window
        // past the screen's edge.
        if (QScreen* screen = m_mainWindow->screen();
            screen && !screen->availableGeometry().contains(m_mainWindow->frameGeometry()))
            placeMainWindow(m_mainWindow->windowHandle()->frameMargins());
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            connect(
                dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { QTimer::singleShot(0, this, &CorvaneApp::releaseStartupWork); }, Qt::SingleShotConnection);
        } else {
            QTimer::singleShot(0, this, &CorvaneApp::releaseStartupWork);
        }
        return false;
    }
    if (m_mainWindow && watched == m_mainWindow.get() && m_geometrySave &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_mainWindow->isVisible())
        m_geometrySave->start();
    if (m_mainWindow && watched == m_mainWindow.get() && event->type() == QEvent::Close && !m_quitting) {
        saveMainWindowGeometry();
        if (os::Dock::keepsRunningWhenWindowCloses(settings().showInDock(), trayIconShown()))
            return false; // the window hides; the tray icon brings it back
        if (!QuitGuard::shouldTerminate(m_mainWindow.get())) {
            event->ignore();
            return true;
        }
        m_quitting = true;
        QTimer::singleShot(0, qApp, &QApplication::quit);
        return false;
    }
    return QObject::eventFilter(watched, event);
}

void CorvaneApp::showSaveFailure(const QString& sentence)
{
    if (m_saveFailureNotice)
        return;
    QMessageBox* notice = QORDialogs::warningBox(m_mainWindow ? m_mainWindow.get() : nullptr,
                                                 QStringLiteral("Setting Not Saved"), sentence);
    notice->addButton(QMessageBox::Ok);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    m_saveFailureNotice = notice;
    notice->open();
}

namespace {

// A fixed-size information window, made once and brought back on each request.
// A new window opens centred over the main window (kept on its screen), not
// wherever the window manager would drop a parentless window.
void placeOverMainWindow(QWidget* window, const QWidget* anchor)
{
    if (!anchor || !anchor->isVisible())
        return;
    const QScreen* screen = anchor->screen();
    const QRect room = screen ? screen->availableGeometry() : anchor->frameGeometry();
    window->move(QORPlacement::centredOver(window->size(), anchor->frameGeometry(), room));
}

void showInfoWindow(std::unique_ptr<QWidget>& slot, const std::function<QWidget*()>& make, const QString& title,
                    const QWidget* anchor, const std::function<void()>& quit)
{
    if (!slot) {
        QWidget* view = make();
        view->setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint);
        view->setWindowTitle(title);
        QORWindowKeys::install(view, quit);
        view->setFixedSize(view->sizeHint().expandedTo(view->minimumSize()));
        placeOverMainWindow(view, anchor);
        slot.reset(view);
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
}

} // namespace

void CorvaneApp::showAbout()
{
    if (!m_about) {
        auto* view = new AboutView([this] { showLegal(); });
        view->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        view->setWindowTitle(QStringLiteral("About %1").arg(QString::fromUtf8(build::productName)));
        view->adjustSize();
        view->setFixedSize(view->sizeHint());
        QORWindowKeys::install(view, [this] { requestQuit(); });
        placeOverMainWindow(view, m_mainWindow.get());
        m_about.reset(view);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void CorvaneApp::showHelp()
{
    showInfoWindow(m_help, [] { return new HelpView; }, QString::fromUtf8(build::productName) + QStringLiteral(" Help"),
                   m_mainWindow.get(), [this] { requestQuit(); });
}

void CorvaneApp::showLegal()
{
    // Each opening starts again on the Policy segment.
    m_legal.reset();
    showInfoWindow(m_legal, [] { return new LegalView; },
                   QString::fromUtf8(build::productName) + QStringLiteral(" \u2014 Legal"), m_mainWindow.get(),
                   [this] { requestQuit(); });
}

void CorvaneApp::showSettings(const QString& pane)
{
    if (!m_settingsWindow) {
        auto* view = new SettingsView(settings(), AppUpdater::shared(), ToolSetupModel::shared());
        view->setWindowFlags(Qt::Window);
        view->setWindowTitle(QStringLiteral("Settings"));
        view->resize(view->sizeHint());
        QORWindowKeys::install(view, [this] { requestQuit(); });
        placeOverMainWindow(view, m_mainWindow.get());
        m_settingsWindow.reset(view);
    }
    if (!pane.isEmpty())
        static_cast<SettingsView*>(m_settingsWindow.get())->showPane(pane);
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}
