#pragma once
#include "System/BackupRunControl.h"
#include "System/ProcessFamily.h"
#include "System/StatusSegment.h"
#include "System/StorageSnapshot.h"
#include "System/TelemetrySnapshot.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class BackupJobStore;
class ClipboardDownloadWatcher;
class FileDownloadManager;
class ProcessSampler;
class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TelemetryHub;

// The tray icon and its menu: live readings, the heaviest application
// families by processor and memory with quit and force quit, a link noticed
// on the clipboard, downloads in progress, the backup line with its action,
// and the application commands. It has no timer: it follows the telemetry
// hub's snapshots, the download list and the settings. Where the desktop has
// no tray, the same menu goes into the main window's menu bar.
class MenuBarController : public QObject {
    Q_OBJECT
public:
    struct Sources {
        TelemetryHub* hub = nullptr;
        AppSettings* settings = nullptr;
        FileDownloadManager* downloads = nullptr;
        ClipboardDownloadWatcher* clipboard = nullptr;
        BackupJobStore* backups = nullptr;
        BackupRunControl* runs = nullptr; // absent until a run service exists
        ProcessSampler* processes = nullptr;
        std::function<std::optional<StorageSnapshot>()> storage; // the home volume
        qint32 ownPid = 0;
        quint32 uid = 0;
        // Process figures are per processor; the rows show them as a share of
        // the whole machine, as the CPU line does.
        int processorCount = 1;
        // The process-wide objects; the storage of the home folder.
        static Sources live();
    };
    struct Handlers {
        std::function<void()> showMainWindow;
        // Opens Settings when the window can; false while it cannot yet.
        std::function<bool()> openSettings;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
    };

    MenuBarController(Sources sources, Handlers handlers, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Whether the icon sits in a tray the user can see.
    bool isTrayShown() const;
    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // Where no tray shows the icon, the title is made when asked for.
    const QString& lastBarTitle() const
    {
        makeTitleIfStale();
        return m_lastBarTitle;
    }
    const QList<StatusSegment>& titleSegments() const
    {
        makeTitleIfStale();
        return m_titleSegments;
    }
    QString toolTip() const;
    // The severity the icon is painted in: the worst value shown.
    static StatusSeverity worstSeverity(const QList<StatusSegment>& segments);
    static QIcon paintIcon(StatusSeverity severity, int downloads);

    // The items, for the window's menu and for tests.
    QAction* cpuItem() const { return m_cpuItem; }
    QAction* ramItem() const { return m_ramItem; }
    QAction* diskItem() const { return m_diskItem; }
    QAction* networkItem() const { return m_networkItem; }
    QAction* detectedItem() const { return m_detectedItem; }
    QAction* downloadsItem() const { return m_downloadsItem; }
    QAction* backupStatusItem() const { return m_backupStatusItem; }
    QAction* backupActionItem() const { return m_backupActionItem; }
    const QList<QMenu*>& topCPURows() const { return m_cpuRows; }
    const QList<QMenu*>& topMemoryRows() const { return m_memoryRows; }
    bool isMenuOpen() const { return m_menuOpen; }
    // A /proc walk for the process rows is under way.
    bool isSampling() const { return m_sampling; }

    // Menu actions.
    void quitProcess(const ProcessSample& sample);
    void forceQuitProcess(const ProcessSample& sample);
    void quitFamily(const ProcessFamily& family);
    void forceQuitFamily(const ProcessFamily& family);
    void acceptDetectedDownload();
    void runBackupNow();
    void openApp();
    void openSettings();
    // The quit or force-quit confirmation on screen, if any.
    QMessageBox* currentAlert() const { return m_alert; }

    // What menu opening does (for the window's menu and tests).
    void menuWillOpen();
    void menuDidClose();
    // Fills the process rows from a sample (families are sorted here).
    void fillProcessRows(const std::vector<ProcessSample>& samples);
    // Takes one process sample now, so the rows are there when the menu
    // first opens rather than arriving after it, making it taller under the
    // pointer. The window asks once it is up.
    void prepareRows();
    // The widest a process row's title gets: longer names are shortened to
    // it, and the menu is never narrower, so rows filled while it is open
    // never widen it.
    int rowTitleBudget() const;
    void refreshBackupLines();

Q_SIGNALS:
    // A process-row refresh came back and filled the rows.
    void processRowsFilled();

private:
    void buildMenu();
    void subscribe();
    // Tells the hub whether the tray icon shows live readings.
    void followTrayReadings();
    void refresh(const TelemetrySnapshot& snapshot);
    void refreshTitle(const TelemetrySnapshot& snapshot);
    // The title, its colours and the tooltip from the last snapshot.
    void makeTitle() const;
    void makeTitleIfStale() const
    {
        if (m_titleStale)
            makeTitle();
    }
    void refreshReadingLines(const TelemetrySnapshot& snapshot);
    void refreshDownloadLines();
    void startProcessRefresh();
    // The menu's width from the widest row it can show, set before it opens.
    void reserveRowWidth();
    void fillRows(const QList<QMenu*>& rows, std::vector<ProcessFamily> families, bool byCPU);
    enum class Ending { quit, forceQuit };
    void showEndingAlert(Ending ending, const QString& text, const QString& informative, const QString& button,
                         const std::vector<ProcessSample>& targets);
    void showSettingsWhenReady(int triesLeft);

    Sources m_sources;
    Handlers m_handlers;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<QMenu> m_menu;
    bool m_menuOpen = false;
    mutable QString m_lastBarTitle;
    mutable QList<StatusSegment> m_titleSegments;
    TelemetrySnapshot m_titleSnapshot; // what the title shows, or will when made
    mutable bool m_titleStale = false;
    std::optional<StorageSnapshot> m_cachedStorage;
    int m_storageRefreshCounter = 0;
    QAction* m_cpuItem = nullptr;
    QAction* m_ramItem = nullptr;
    QAction* m_diskItem = nullptr;
    QAction* m_networkItem = nullptr;
    QAction* m_detectedItem = nullptr;
    QAction* m_downloadsItem = nullptr;
    QAction* m_backupStatusItem = nullptr;
    QAction* m_backupActionItem = nullptr;
    QList<QMenu*> m_cpuRows;
    QList<QMenu*> m_memoryRows;
    // Moves the open menu within the screen, clear of where it came from.
    void placeMenu();
    // A process row's submenu is open: the user is acting on that row.
    bool isRowInUse() const;

    // The families shown while the menu is open, by id, row by row: while a
    // row's submenu is open, later samples update their figures but never
    // move a row under the pointer; otherwise the rows follow the figures.
    QStringList m_cpuOrder;
    QStringList m_memoryOrder;
    bool m_sampling = false;
    // The sample asked for by prepareRows() fills the rows while closed.
    bool m_fillWhileClosed = false;
    bool m_sampleAgain = false;
    QPointer<QMessageBox> m_alert;
    // What the open menu was opened from: the tray icon, or the point clicked.
    std::optional<QRect> m_anchor;
};
