/*
 * Drives a MenuBarController through its public calls and checks what a user would see: the tray
 * title and tooltip, the menu lines and process rows, the quit alerts, the backup action and the
 * offered download. Each test builds on fresh fixture objects from init(), calls make() for a
 * controller wired to them, then feeds it by emitting the hub's signals, by handing it process
 * samples, or by letting a sampler read a real or fake /proc. The controller holds plain pointers
 * to those objects and samples in the background, so a test sets its data before make(), and the
 * controller goes first once sampling has stopped. Alerts stay open while the test runs on, and
 * confirm() clicks their buttons. The quit tests signal real child processes; the backup test
 * sends its notification over a real session bus.
 */
#include "App/AppSettings.h"
#include "Backup/Model/BackupJobStore.h"
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"
#include "OS/ProcessHandle.h"
#include "OS/UserDefaults.h"
#include "System/ProcessSampler.h"
#include "System/TelemetryHub.h"
#include "System/UI/MenuBarController.h"
#include "ProcessFixtures.h"
#include "TempHome.h"
#include "TestHttpServer.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <unistd.h>

namespace {

// Stands in for the desktop's notification server on the session bus.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString app, summary, body;
    };
    QList<Received> received;

public Q_SLOTS:
    // D-Bus finds this slot by name and argument types, so the parameters must keep the order and
    // types of the standard Notify call even where they are unused here. The result serves as the
    // notification id, which must not be zero: the first call returns 1 because the entry is
    // appended before the count is taken.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        received.append({app, summary, body});
        return uint(received.size());
    }
};

// The run service as the tray sees it, with a chosen answer.
class FakeRuns : public BackupRunControl {
public:
    // Set by the test, since startOrQueue() leaves it alone. A default value means that nothing is
    // running.
    RunState state;
    Progress done;
    // Returned as it stands from startOrQueue(), so a test sets it before it triggers a start.
    StartResult answer;
    int starts = 0;
    int cancels = 0;
    RunState runState() const override { return state; }
    Progress progress() const override { return done; }
    StartResult startOrQueue(const BackupJob&) override
    {
        ++starts;
        return answer;
    }
    void cancelAll() override
    {
        ++cancels;
        // Back to the idle state at once, so the controller sees the run as stopped as soon as the
        // cancel call returns.
        state = {};
    }
};

// Builds a sample owned by the current user, the same uid that make() gives the controller. The
// pids passed in are made up, so these samples are for filling rows and must not be handed to the
// quit calls, which act on live processes.
ProcessSample sample(qint32 pid, const QString& name, double cpu, qint64 memory)
{
    ProcessSample s;
    s.pid = pid;
    s.uid = quint32(::getuid());
    s.name = name;
    s.cpuPercent = cpu;
    s.memoryBytes = memory;
    return s;
}

// Lists the entries in menu order with a dash for each separator, so a comparison also checks
// where the separators stand. Hidden actions are listed too; visibility has to be checked on its
// own.
QStringList titles(const QMenu* menu)
{
    QStringList list;
    for (const QAction* a : menu->actions())
        list << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return list;
}

// Takes a real reading of a spawned child, including the start time that later tells it from
// another process with the same pid. The result is empty when the pid is not in the reading;
// callers dereference it directly, so the child must be running.
std::optional<ProcessSample> sampleOf(QProcess* process)
{
    ProcessSampler sampler;
    for (const ProcessSample& s : sampler.read()) {
        if (s.pid == qint32(process->processId()))
            return s;
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs each private slot as a test on this one object, with init() before and cleanup()
// after it. The helpers sit in the plain private section so that they are not taken for tests.
class MenuBarTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Built in order of dependence: the defaults file lies in the temporary home, settings and
        // backup store share those defaults, and the clipboard watcher takes the pasteboard and
        // the download manager.
        m_home = std::make_unique<TempHome>();
        m_defaults = std::make_unique<os::UserDefaults>(m_home->file(QStringLiteral("defaults.json")));
        m_settings = std::make_unique<AppSettings>(*m_defaults);
        // The hub is pointed at a path inside the temporary home instead of the machine's /proc;
        // the tests publish readings by emitting its signals themselves.
        m_hub = std::make_unique<TelemetryHub>(m_home->path() + QStringLiteral("/no-proc"));
        m_files = std::make_unique<FileDownloadManager>();
        const QString folder = m_home->home() + QStringLiteral("/Downloads");
        m_files->setDestinationProvider([folder] { return folder; });
        m_pasteboard = std::make_unique<os::Pasteboard>();
        // Known text is in place before the watcher exists, so no test starts from whatever was on
        // the pasteboard before.
        m_pasteboard->setString(QStringLiteral("nothing yet"));
        m_clipboard = std::make_unique<ClipboardDownloadWatcher>(m_pasteboard.get(), m_files.get());
        m_backups = std::make_unique<BackupJobStore>(*m_defaults);
        m_runs = std::make_unique<FakeRuns>();
        // The test object outlives each test, so the counters start again here. m_storage keeps
        // its last value, which is why the tests that check the disk figure set it before make().
        m_storageReads = 0;
        m_opened = 0;
    }
    void cleanup()
    {
        // A /proc walk still under way finishes before its sampler goes.
        if (m_controller)
            QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isSampling(), 20000);
        // The controller goes first because it holds plain pointers to the objects below; after
        // it, each object is released before those it was built on, and the temporary home comes
        // last.
        m_controller.reset();
        m_runs.reset();
        m_backups.reset();
        m_clipboard.reset();
        m_pasteboard.reset();
        m_files.reset();
        m_hub.reset();
        m_settings.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void titleFollowsReadingsAndKeepsItsText()
    {
        // With all four parts switched off the title falls back to a fixed text of neutral
        // severity, which gives the test a known start.
        m_settings->setMenuBarShowsCPU(false);
        m_settings->setMenuBarShowsRAM(false);
        m_settings->setMenuBarShowsDisk(false);
        m_settings->setMenuBarShowsNetwork(false);
        m_storage = StorageSnapshot{1000, 500};
        MenuBarController& c = make();
        QCOMPARE(c.lastBarTitle(), QStringLiteral("QOR"));
        QCOMPARE(MenuBarController::worstSeverity(c.titleSegments()), StatusSeverity::neutral);
        QCOMPARE(c.toolTip(), QStringLiteral("Corvane — live system status\nQOR"));
        // Title, segments and tooltip have all been asked for by now, yet the volume was read just
        // once: asking for them does not read it again.
        QCOMPARE(m_storageReads, 1);

        // Settings changes reach the title on the next turn of the loop.
        m_settings->setMenuBarShowsCPU(true);
        m_settings->setMenuBarShowsRAM(true);
        TelemetrySnapshot s;
        // 49.9 % is rounded to the nearest whole number and shows as 50%, so this reading and the
        // exact 0.5 below give the same text.
        s.cpuUsage = 0.499;
        s.ramUsedBytes = 50;
        s.ramTotalBytes = 100;
        Q_EMIT m_hub->snapshotChanged(s);
        QCOMPARE(c.lastBarTitle(), QStringLiteral("C 50%  M 50%"));
        QCOMPARE(MenuBarController::worstSeverity(c.titleSegments()), StatusSeverity::green);
        // The same text in another colour keeps the icon as it was.
        s.cpuUsage = 0.5;
        Q_EMIT m_hub->snapshotChanged(s);
        QCOMPARE(MenuBarController::worstSeverity(c.titleSegments()), StatusSeverity::green);
        s.cpuUsage = 0.9;
        Q_EMIT m_hub->snapshotChanged(s);
        QCOMPARE(c.lastBarTitle(), QStringLiteral("C 90%  M 50%"));
        // The worst severity is taken over all segments: memory at 50% is still green, so the red
        // comes from the processor at 90%.
        QCOMPARE(MenuBarController::worstSeverity(c.titleSegments()), StatusSeverity::red);
        QVERIFY(c.toolTip().endsWith(QStringLiteral("C 90%  M 50%")));

        // The volume is read on the first refresh and then on every tenth.
        QTRY_VERIFY(m_storageReads >= 1);
        // The count is taken relative to this point because the earlier emits have already moved
        // the controller some way towards its next read.
        const int before = m_storageReads;
        for (int i = 0; i < 20; ++i)
            Q_EMIT m_hub->snapshotChanged(s);
        // Twenty snapshots at one read in ten make about two reads. The range of one to three
        // leaves room for where the count stood at the start, while a read on every snapshot would
        // give twenty.
        QVERIFY(m_storageReads - before >= 1 && m_storageReads - before <= 3);
    }

    // The hub publishes only readings that look different, so a new free
    // space reaches the title by itself, without waiting for a snapshot.
    void titleTakesNewFreeSpaceAtOnce()
    {
        m_settings->setMenuBarShowsCPU(false);
        m_settings->setMenuBarShowsRAM(false);
        m_settings->setMenuBarShowsNetwork(false);
        // The title counts free space in units of 2^30 bytes and pads the number to three places,
        // so 250 units read "D250G" and 12 read "D 12G".
        const qint64 gib = 1073741824;
        m_storage = StorageSnapshot{1000 * gib, 250 * gib};
        MenuBarController& c = make();
        QTRY_COMPARE(c.lastBarTitle(), QStringLiteral("D250G"));
        m_storage = StorageSnapshot{1000 * gib, 12 * gib};
        Q_EMIT m_hub->homeStorageChanged();
        // Compared without waiting: the title has to be new by the time the emit returns.
        QCOMPARE(c.lastBarTitle(), QStringLiteral("D 12G"));
        QVERIFY(c.toolTip().endsWith(QStringLiteral("D 12G")));
    }

    // Without a tray to show it in, a reading makes no title and repaints
    // no icon; the title and tooltip are made when asked for, for a tray
    // that is there.
    void noIconIsPaintedWithoutATray()
    {
        MenuBarController& c = make();
        QVERIFY(!c.isTrayShown());
        // The cache key changes when an icon is replaced, so an equal key at the end shows that no
        // new icon was set. It is compared last, after title and tooltip were asked for, to show
        // that asking does not repaint either.
        const qint64 painted = c.trayIcon()->icon().cacheKey();
        const QString tip = c.trayIcon()->toolTip();
        TelemetrySnapshot s;
        s.cpuUsage = 0.95;
        s.ramUsedBytes = 90;
        s.ramTotalBytes = 100;
        Q_EMIT m_hub->snapshotChanged(s);
        QCOMPARE(c.trayIcon()->toolTip(), tip);
        QVERIFY(c.toolTip().contains(QStringLiteral("C 95%")));
        QVERIFY(c.lastBarTitle().startsWith(QStringLiteral("C 95%")));
        QCOMPARE(MenuBarController::worstSeverity(c.titleSegments()), StatusSeverity::red);
        QCOMPARE(c.trayIcon()->icon().cacheKey(), painted);
    }

    void openingFillsLinesAndRows()
    {
        // Disk space and process memory are shown in decimal units, so 250,000,000 bytes read as
        // 250 MB. The RAM line and the network rates below use powers of 1024: 16 × 2^30 bytes
        // read 16.0 GB, and 5,242,880 bytes a second read 5.0 MB/s.
        m_storage = StorageSnapshot{1000 * 1000 * 1000, 250 * 1000 * 1000};
        MenuBarController& c = make();
        TelemetrySnapshot s;
        s.cpuUsage = 0.42;
        s.ramUsedBytes = qint64(11.3 * 1073741824.0);
        s.ramTotalBytes = 16LL * 1073741824;
        s.downloadBytesPerSecond = 5242880;
        s.uploadBytesPerSecond = 0;
        // Opens the menu for the controller without putting it on screen. It also starts a
        // background sample, which the rows filled by hand below do not wait for.
        c.menuWillOpen();
        // Every publication while open refreshes the lines.
        Q_EMIT m_hub->snapshotChanged(s);
        QCOMPARE(c.cpuItem()->text(), QStringLiteral("CPU  42%"));
        QCOMPARE(c.ramItem()->text(), QStringLiteral("RAM  11.3 / 16.0 GB"));
        QCOMPARE(c.diskItem()->text(), QStringLiteral("Disk  250 MB free"));
        QCOMPARE(c.networkItem()->text(), QStringLiteral("Net  ↓5.0 MB/s  ↑0 B/s"));
        QVERIFY(!c.downloadsItem()->isVisible());
        QVERIFY(!c.detectedItem()->isVisible());
        QCOMPARE(c.backupStatusItem()->text(), QStringLiteral("No backups yet"));
        QCOMPARE(c.backupActionItem()->text(), QStringLiteral("Set up backup…"));

        // The three Editor processes form one family: 8.5 + 2.0 + 1.8 = 12.3 % and 5000 + 1000 +
        // 2000 bytes = 8 KB. Finder has the highest processor figure but is expected to get no
        // row, so only two rows show.
        c.fillProcessRows({sample(10, "Editor", 2.0, 1000), sample(11, "Editor Helper (Renderer)", 8.5, 5000),
                           sample(12, "Editor Helper (GPU)", 1.8, 2000), sample(13, "Notes", 0.5, 900000),
                           sample(14, "Finder", 99, 1)});
        // A reference to the controller's own list, so the checks after each later fill look at
        // the same menus.
        const QList<QMenu*>& cpu = c.topCPURows();
        QCOMPARE(cpu.at(0)->title(), QStringLiteral(" 12.3%   Editor · 3"));
        QCOMPARE(cpu.at(1)->title(), QStringLiteral("  0.5%   Notes"));
        QVERIFY(cpu.at(0)->menuAction()->isVisible());
        for (int i = 2; i < 5; ++i)
            QVERIFY(!cpu.at(i)->menuAction()->isVisible());
        // Members are ordered by the figure their row is about: processor share here, memory in
        // the memory rows below.
        QCOMPARE(titles(cpu.at(0)), QStringList({"8.5%   Editor Helper (Renderer)", "2.0%   Editor",
                                                 "1.8%   Editor Helper (GPU)", "—", "Quit All Editor…",
                                                 "Force Quit All Editor…"}));
        QCOMPARE(titles(cpu.at(0)->actions().at(0)->menu()), QStringList({"Quit…", "Force Quit…"}));
        // A family of one has no member list; its row carries the two quit actions directly.
        QCOMPARE(titles(cpu.at(1)), QStringList({"Quit…", "Force Quit…"}));
        QCOMPARE(c.topMemoryRows().at(0)->title(), QStringLiteral("900 KB   Notes"));
        QCOMPARE(c.topMemoryRows().at(1)->title(), QStringLiteral("8 KB   Editor · 3"));
        QCOMPARE(titles(c.topMemoryRows().at(1)).at(0), QStringLiteral("5 KB   Editor Helper (Renderer)"));

        // New figures for the same processes change the titles in place.
        QMenu* kept = cpu.at(0)->actions().at(0)->menu();
        QAction* keptQuit = kept->actions().at(0);
        c.fillProcessRows({sample(10, "Editor", 2.0, 1000), sample(11, "Editor Helper (Renderer)", 10.0, 5000),
                           sample(12, "Editor Helper (GPU)", 1.8, 2000), sample(13, "Notes", 0.5, 900000)});
        QCOMPARE(cpu.at(0)->title(), QStringLiteral(" 13.8%   Editor · 3"));
        QCOMPARE(cpu.at(0)->actions().at(0)->text(), QStringLiteral("10.0%   Editor Helper (Renderer)"));
        QCOMPARE(cpu.at(0)->actions().at(0)->menu(), kept);
        QCOMPARE(kept->actions().at(0), keptQuit);

        // While a row's submenu is open the rows keep their places, whatever
        // the new figures say; a family that ended keeps its row, disabled.
        cpu.at(1)->popup(QPoint(0, 0));
        QTRY_VERIFY(cpu.at(1)->isVisible());
        // Editor has no sample now, so its row keeps the old 13.8 % and is disabled. Notes is
        // updated in place, and Mail gets no row yet although 30 % would earn it one.
        c.fillProcessRows({sample(13, "Notes", 40.0, 900000), sample(15, "Mail", 30.0, 1000)});
        QCOMPARE(cpu.at(0)->title(), QStringLiteral(" 13.8%   Editor · 3"));
        QVERIFY(!cpu.at(0)->menuAction()->isEnabled());
        QCOMPARE(cpu.at(1)->title(), QStringLiteral(" 40.0%   Notes"));
        QVERIFY(cpu.at(1)->menuAction()->isEnabled());
        QVERIFY(!cpu.at(2)->menuAction()->isVisible());
        c.fillProcessRows({sample(10, "Editor", 2.0, 1000), sample(11, "Editor Helper (Renderer)", 1.0, 5000),
                           sample(12, "Editor Helper (GPU)", 9.0, 2000), sample(13, "Notes", 40.0, 900000)});
        QVERIFY(cpu.at(0)->menuAction()->isEnabled());
        // The members keep their places as well: 1.0, 2.0 and 9.0 are no longer in falling order,
        // yet the list is not sorted again while a submenu is open.
        QCOMPARE(titles(cpu.at(0)).mid(0, 3), QStringList({"1.0%   Editor Helper (Renderer)", "2.0%   Editor",
                                                           "9.0%   Editor Helper (GPU)"}));
        QCOMPARE(cpu.at(0)->actions().at(0)->menu(), kept);

        // With no submenu open the rows are put in order again.
        cpu.at(1)->hide();
        c.fillProcessRows({sample(10, "Editor", 2.0, 1000), sample(11, "Editor Helper (Renderer)", 1.0, 5000),
                           sample(12, "Editor Helper (GPU)", 9.0, 2000), sample(13, "Notes", 40.0, 900000)});
        // Sorted afresh, Notes with 40.0 comes before Editor with 1.0 + 2.0 + 9.0 = 12.0.
        QCOMPARE(cpu.at(0)->title(), QStringLiteral(" 40.0%   Notes"));
        QCOMPARE(cpu.at(1)->title(), QStringLiteral(" 12.0%   Editor · 3"));
        QVERIFY(cpu.at(1)->menuAction()->isEnabled());

        // A sample that comes back after the menu closed leaves the rows.
        QSignalSpy filled(&c, &MenuBarController::processRowsFilled);
        QVERIFY(c.isSampling()); // started when the menu opened
        c.menuDidClose();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);
        QCOMPARE(filled.size(), 0);
        QCOMPARE(cpu.at(1)->title(), QStringLiteral(" 12.0%   Editor · 3"));

        // Opened again, the rows follow the figures afresh.
        c.menuWillOpen();
        c.fillProcessRows({sample(13, "Notes", 40.0, 900000), sample(15, "Mail", 30.0, 1000)});
        QCOMPARE(cpu.at(0)->title(), QStringLiteral(" 40.0%   Notes"));
        QCOMPARE(cpu.at(1)->title(), QStringLiteral(" 30.0%   Mail"));
        c.menuDidClose();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);
    }

    void processFiguresAreSharesOfTheMachine()
    {
        // Per-processor figures on an 8-processor machine read as parts of
        // the whole, as the CPU line does: 799.5 % of one is 99.9 %.
        MenuBarController& c = make(nullptr, 8);
        c.menuWillOpen();
        c.fillProcessRows({sample(10, "cc1plus", 799.5, 1000), sample(11, "Editor", 4.0, 1000),
                           sample(12, "Editor Helper", 4.0, 1000)});
        // 799.5 / 8 is 99.94, shown as 99.9. The two Editor processes add up to 8.0, which is 1.0
        // of the machine, and each member is divided in the same way to 0.5.
        QCOMPARE(c.topCPURows().at(0)->title(), QStringLiteral(" 99.9%   cc1plus"));
        QCOMPARE(c.topCPURows().at(1)->title(), QStringLiteral("  1.0%   Editor · 2"));
        QCOMPARE(titles(c.topCPURows().at(1)).at(0), QStringLiteral("0.5%   Editor"));
        c.menuDidClose();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);
        // "Open Corvane" has no key of its own: Ctrl+O is File › Open.
        for (QAction* a : c.menu()->actions()) {
            if (a->text() == QStringLiteral("Open Corvane"))
                QVERIFY(a->shortcut().isEmpty());
        }
    }

    // The menu is sized once, before it shows: rows that arrive while it is
    // open never widen it (which would move its edge under the pointer),
    // and the rows are there before the first opening.
    void rowsFilledLaterNeverWidenTheMenu()
    {
        FakeProc proc;
        const uint me = uint(::getuid());
        // The explicit length of 10 keeps the closing zero byte in the array, since entries in a
        // /proc command line end with one.
        proc.add(300, "Edit", me, 0, 0, 10, 300000, QByteArray("/opt/Edit\0", 10), "/opt/edit/Edit");
        ProcessSampler sampler(proc.root());
        sampler.setBaselineDelay(10);
        MenuBarController& c = make(&sampler);
        QSignalSpy filled(&c, &MenuBarController::processRowsFilled);
        // Fills the rows while the menu is closed, and the fill is kept. A sample that was started
        // by an opening is dropped instead if the menu has closed by the time it comes back.
        c.prepareRows();
        QTRY_VERIFY_WITH_TIMEOUT(filled.size() == 1, 20000);
        QVERIFY(!c.isMenuOpen());
        QVERIFY(c.topMemoryRows().at(0)->menuAction()->isVisible());
        QVERIFY(c.topMemoryRows().at(0)->title().endsWith(QStringLiteral("   Edit")));
        // The sampler and its fake /proc are local and die with this test, before cleanup() runs,
        // so a sample still in progress has to end before the test does. The wait at the end is
        // there for the same reason.
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);

        c.menuWillOpen();
        // Taken after opening but before the long names arrive; the width must be the same
        // afterwards.
        const int opened = c.menu()->sizeHint().width();
        const QString longName = QStringLiteral("An Application With A Name Far Longer Than Any Row Allows");
        c.fillProcessRows({sample(10, longName, 50.0, 900'000'000), sample(11, "Notes", 40.0, 900'000'000),
                           sample(12, "Mail", 30.0, 800'000'000), sample(13, "Terminal", 20.0, 700'000'000),
                           sample(14, "Music Player", 10.0, 600'000'000)});
        QCOMPARE(c.menu()->sizeHint().width(), opened);
        const QString title = c.topCPURows().at(0)->title();
        QVERIFY2(title.startsWith(QStringLiteral(" 50.0%   An Applic")) && title.contains(QChar(0x2026)),
                 qPrintable(title));
        // The first nine characters are the figure and its gap, " 50.0%   ", so this measures the
        // shortened name alone against the width allowed for it.
        QVERIFY(c.menu()->fontMetrics().horizontalAdvance(title.mid(9)) <= c.rowTitleBudget());
        c.menuDidClose();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);
    }

    // Rows filled into the open menu never cut its last rows: it takes the
    // height they need (a window's usual fit holds it to two thirds of the
    // screen, which left "Quit" off a 720-pixel screen).
    void filledMenuKeepsQuitWhole()
    {
        MenuBarController& c = make();
        QMenu* menu = c.menu();
        const QRect room = menu->screen()->availableGeometry();
        menu->popup(room.topLeft() + QPoint(20, 20));
        QTRY_VERIFY(menu->isVisible());
        c.fillProcessRows({sample(10, "Editor", 50.0, 900'000'000), sample(11, "Notes", 40.0, 800'000'000),
                           sample(12, "Mail", 30.0, 700'000'000), sample(13, "Terminal", 20.0, 600'000'000),
                           sample(14, "Music Player", 10.0, 500'000'000), sample(15, "Files", 5.0, 400'000'000)});
        // Checks the premise of the test: with a menu shorter than two thirds of the screen the
        // height check below would prove nothing. On a much taller screen the test stops here with
        // this message.
        QVERIFY2(menu->sizeHint().height() > room.height() * 2 / 3, "the rows should need most of the screen");
        QCOMPARE(menu->height(), menu->sizeHint().height());
        const QAction* quit = menu->actions().last();
        QCOMPARE(quit->text(), QStringLiteral("Quit"));
        // The whole rectangle of the last action must lie inside the menu, so a half-cut "Quit"
        // fails too.
        QVERIFY(menu->rect().contains(menu->actionGeometry(const_cast<QAction*>(quit))));
        QVERIFY(room.contains(menu->geometry()));
        menu->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);
    }

    void openingSamplesProcessesOffTheGuiThread()
    {
        FakeProc proc;
        const uint me = uint(::getuid());
        proc.add(300, "Edit", me, 0, 0, 10, 300000, QByteArray("/opt/Edit\0", 10), "/opt/edit/Edit");
        proc.add(301, "Edit Helper", me, 0, 0, 11, 200000, QByteArray("/opt/Edit Helper\0", 17),
                 "/opt/edit/Edit Helper");
        // Belongs to another user, so it must get no row although it uses more memory than the
        // other two.
        proc.add(302, "Other", me + 1, 0, 0, 12, 900000, QByteArray("/opt/Other\0", 11), "/opt/Other");
        ProcessSampler sampler(proc.root());
        sampler.setBaselineDelay(10);
        MenuBarController& c = make(&sampler);
        QSignalSpy filled(&c, &MenuBarController::processRowsFilled);
        c.menuWillOpen();
        QTRY_VERIFY_WITH_TIMEOUT(filled.size() >= 1, 20000);
        // The fake sizes are in units of 1024 bytes: 300,000 + 200,000 of them make 512,000,000
        // bytes, shown as 512 MB.
        QCOMPARE(c.topMemoryRows().at(0)->title(), QStringLiteral("512 MB   Edit · 2"));
        QVERIFY(!c.topMemoryRows().at(1)->menuAction()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!c.isSampling(), 20000);
    }

    void forceQuitAllAsksAndCancelKillsNothing()
    {
        NamedProcesses spawned;
        QList<QProcess*> family{spawned.start(QStringLiteral("Edit")), spawned.start(QStringLiteral("Edit Helper")),
                                spawned.start(QStringLiteral("Edit Helper (GPU)"))};
        QProcess* other = spawned.start(QStringLiteral("Other"));
        QVERIFY(!family.contains(nullptr) && other);
        std::vector<ProcessSample> samples;
        for (QProcess* p : family)
            samples.push_back(*sampleOf(p));
        // The three names share their first word and become one family; the alert takes its name
        // and its count of 3 from it.
        const auto families = ProcessFamily::group(samples);
        QCOMPARE(families.size(), size_t(1));

        MenuBarController& c = make();
        // The call returns with the alert still open instead of waiting for an answer, which is
        // what lets the test inspect the box and click it.
        c.forceQuitFamily(families.front());
        QMessageBox* box = c.currentAlert();
        QVERIFY(box);
        // The kit's symbol for a failure, not the platform's stock icon.
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QVERIFY(!box->iconPixmap().isNull());
        QCOMPARE(box->text(), QStringLiteral("Force Quit all 3 Edit processes?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Any unsaved work in Edit will be lost. Try Quit All first if you want it to save."));
        QCOMPARE(box->buttons().size(), 2);
        // Cancel is the default button, so pressing Enter by habit ends nothing.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));
        // Rendered for a look; saved where FORCE_QUIT_SCREENSHOT points, else into the temporary HOME.
        box->adjustSize();
        QVERIFY(box->grab().save(qEnvironmentVariable("FORCE_QUIT_SCREENSHOT", m_home->file("force-quit.png"))));
        box->defaultButton()->click();

        // A confirmed force quit of another process ends it; the cancelled
        // three, asked about first, still run.
        c.forceQuitProcess(*sampleOf(other));
        QCOMPARE(c.currentAlert()->text(), QStringLiteral("Force Quit “Other”?"));
        confirm(c, QStringLiteral("Force Quit"));
        // The wait also runs the event loop, through which QProcess learns that a child has ended.
        // By the time it is over, a wrongly signalled family member would have had a chance to
        // show up as ended too.
        QTRY_VERIFY_WITH_TIMEOUT(other->state() == QProcess::NotRunning, 10000);
        for (QProcess* p : family)
            QCOMPARE(p->state(), QProcess::Running);

        // Confirmed, all three end.
        c.forceQuitFamily(families.front());
        confirm(c, QStringLiteral("Force Quit All"));
        for (QProcess* p : family)
            QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 10000);
        // On Unix, QProcess reports a child ended by a signal as a crash exit, so this tells a
        // forced end from a process that left by itself.
        QCOMPARE(family.at(0)->exitStatus(), QProcess::CrashExit);
    }

    void recycledPidIsNeverSignalled()
    {
        NamedProcesses spawned;
        QProcess* stranger = spawned.start(QStringLiteral("Edit"));
        QProcess* sampled = spawned.start(QStringLiteral("Edit Helper"));
        QVERIFY(stranger && sampled);
        // The sample saw an earlier process under the stranger's pid.
        ProcessSample stale = *sampleOf(stranger);
        // A process is known by its pid together with its start time. Moving the start by one tick
        // makes the sample describe some other process that once had this pid.
        stale.startTicks += 1;
        MenuBarController& c = make();
        // The family mixes a stale member with a live one. Waiting for the live one to end shows
        // that the action really ran and passed over the stale one, rather than doing nothing at
        // all.
        c.forceQuitFamily(ProcessFamily{QStringLiteral("Edit"), {stale, *sampleOf(sampled)}});
        confirm(c, QStringLiteral("Force Quit All"));
        QTRY_VERIFY_WITH_TIMEOUT(sampled->state() == QProcess::NotRunning, 10000);
        // Quit of the stale sample does nothing either.
        c.quitProcess(stale);
        confirm(c, QStringLiteral("Quit"));
        // There is no event to wait for when nothing should happen, so this gives a wrongly sent
        // signal time to take effect before the state is checked.
        QTest::qWait(100);
        QCOMPARE(stranger->state(), QProcess::Running);

        // Quit asks first; cancelled, nothing ends.
        c.quitProcess(*sampleOf(stranger));
        QCOMPARE(c.currentAlert()->text(), QStringLiteral("Quit “Edit”?"));
        QCOMPARE(c.currentAlert()->defaultButton()->text(), QStringLiteral("Cancel"));
        confirm(c, QStringLiteral("Cancel"));
        QTest::qWait(100);
        QCOMPARE(stranger->state(), QProcess::Running);
        // Confirmed, it sends a polite SIGTERM.
        c.quitProcess(*sampleOf(stranger));
        confirm(c, QStringLiteral("Quit"));
        QTRY_VERIFY_WITH_TIMEOUT(stranger->state() == QProcess::NotRunning, 10000);
        // The child has no handler that turns SIGTERM into a normal exit, so a polite quit is
        // reported as a crash exit as well.
        QCOMPARE(stranger->exitStatus(), QProcess::CrashExit);
    }

    void backupActionAndFailedStartNotification()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (scripts/test provides a private one)");
        // The stand-in server on a connection of its own, so the notification
        // really crosses the bus.
        QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
        NotificationServer notifications;
        // The object is exported before the service name is claimed, so a call that arrives as
        // soon as the name appears finds something to answer it.
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // Runs on every way out from here, including the early return of a failed check, so the
        // name does not stay taken for later tests. Being declared after the server object, it
        // also runs before that object is destroyed.
        const auto unregister = qScopeGuard([&] {
            server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            QDBusConnection::disconnectFromBus("notification-server");
        });

        MenuBarController& c = make();
        // No job: the action opens the window.
        c.runBackupNow();
        QCOMPARE(m_opened, 1);

        BackupJob job;
        job.id = QUuid::createUuid();
        job.name = QStringLiteral("Photos");
        job.sourcePath = m_home->home();
        job.remoteName = QStringLiteral("remote");
        job.remoteFolder = QStringLiteral("photos");
        job.providerID = QStringLiteral("sftp");
        m_backups->save(job);
        // The menu is never opened in this test, so the backup lines are refreshed by hand after
        // each change made behind the controller's back.
        c.refreshBackupLines();
        QCOMPARE(c.backupStatusItem()->text(), QStringLiteral("Backup needs attention"));
        QCOMPARE(c.backupActionItem()->text(), QStringLiteral("Back up now"));

        m_runs->answer = {BackupRunControl::StartResult::Kind::failed,
                          QStringLiteral("Connect the account again before backing up.")};
        c.runBackupNow();
        QCOMPARE(m_runs->starts, 1);
        // A failed start shows up in two places: in the menu at once, with the reason as tooltip,
        // and as a notification that crosses the bus and therefore has to be waited for.
        QCOMPARE(c.backupStatusItem()->text(), QStringLiteral("Backup not started"));
        QCOMPARE(c.backupStatusItem()->toolTip(), QStringLiteral("Connect the account again before backing up."));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.received.size(), 1, 10000);
        QCOMPARE(notifications.received.at(0).app, QStringLiteral("Corvane"));
        QCOMPARE(notifications.received.at(0).summary, QStringLiteral("Backup"));
        QCOMPARE(notifications.received.at(0).body, QStringLiteral("Connect the account again before backing up."));

        // While running, the action reads "Pause backup" and stops the run.
        m_runs->state = {BackupRunControl::RunState::Kind::running};
        // 999 of 1000 is 99.9 %, and the line must say 99%: progress is cut off, not rounded, so
        // it does not claim 100% before the run is done.
        m_runs->done = {999, 1000};
        c.refreshBackupLines();
        QCOMPARE(c.backupStatusItem()->text(), QStringLiteral("Backing up — 99%"));
        QCOMPARE(c.backupActionItem()->text(), QStringLiteral("Pause backup"));
        c.runBackupNow();
        QCOMPARE(m_runs->cancels, 1);
        QCOMPARE(c.backupStatusItem()->text(), QStringLiteral("Backup needs attention"));
        QCOMPARE(c.backupActionItem()->text(), QStringLiteral("Back up now"));
        // Still the one from the failed start; pausing a run sends no notification.
        QCOMPARE(notifications.received.size(), 1);
    }

    void detectedLinkIsOffered()
    {
        TestHttpServer server;
        TestHttpServer::Response response;
        response.body = QByteArray(1000, 'x');
        server.route(QStringLiteral("/report.zip"), response);
        MenuBarController& c = make();
        // This poll sees the text that init() put there, so the link set next is a change for the
        // second poll to find.
        m_clipboard->poll();
        m_pasteboard->setString(server.url(QStringLiteral("/report.zip")).toString());
        m_clipboard->poll();
        QVERIFY(m_clipboard->detectedURL());
        c.menuWillOpen();
        QVERIFY(c.detectedItem()->isVisible());
        QCOMPARE(c.detectedItem()->text(), QStringLiteral("Download “report.zip”"));
        // One click does three things: it opens the main window, takes the link off offer, and
        // starts the download, which ends in the folder given by the destination provider.
        c.detectedItem()->trigger();
        QCOMPARE(m_opened, 1);
        QVERIFY(!m_clipboard->detectedURL());
        QVERIFY(!c.detectedItem()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_home->home() + QStringLiteral("/Downloads/report.zip")), 20000);
    }

private:
    // Wires a new controller to the fixture objects and replaces an earlier one. The reference is
    // good until the next make() or cleanup(). A sampler passed in is not owned and must outlive
    // any sampling; without one the shared m_sampler is used, which reads the real machine. With
    // the default of one processor, process figures are shown undivided.
    MenuBarController& make(ProcessSampler* sampler = nullptr, int processors = 1)
    {
        MenuBarController::Sources s;
        s.hub = m_hub.get();
        s.settings = m_settings.get();
        s.downloads = m_files.get();
        s.clipboard = m_clipboard.get();
        s.backups = m_backups.get();
        s.runs = m_runs.get();
        s.processes = sampler ? sampler : &m_sampler;
        // Looks up m_storage at each call rather than copying it now, so a test can change the
        // free space after the controller exists. The count shows how often the controller asks.
        s.storage = [this] {
            ++m_storageReads;
            return m_storage;
        };
        s.ownPid = qint32(::getpid());
        // The same uid that sample() and the fake /proc entries use; processes of other users get
        // no rows.
        s.uid = quint32(::getuid());
        s.processorCount = processors;
        MenuBarController::Handlers h;
        h.showMainWindow = [this] { ++m_opened; };
        m_controller = std::make_unique<MenuBarController>(s, h);
        return *m_controller;
    }
    // Clicks the named button of the open alert. A failed check in here marks the test as failed
    // but returns only from this helper, so the calling test still runs on.
    static void confirm(MenuBarController& c, const QString& button)
    {
        QMessageBox* box = c.currentAlert();
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                // The click closes the box, so the loop ends here without touching its buttons
                // again.
                return;
            }
        }
        QFAIL("no such button");
    }

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<os::UserDefaults> m_defaults;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<TelemetryHub> m_hub;
    std::unique_ptr<FileDownloadManager> m_files;
    std::unique_ptr<os::Pasteboard> m_pasteboard;
    std::unique_ptr<ClipboardDownloadWatcher> m_clipboard;
    std::unique_ptr<BackupJobStore> m_backups;
    std::unique_ptr<FakeRuns> m_runs;
    std::unique_ptr<MenuBarController> m_controller;
    // Shared by the tests that pass no sampler of their own. As a later member it would be
    // destroyed before m_controller, so cleanup() must already have released the controller by
    // then.
    ProcessSampler m_sampler;
    std::optional<StorageSnapshot> m_storage;
    int m_storageReads = 0;
    int m_opened = 0;
};

// Starts a full QApplication, which the menus and message boxes need. The generated moc source is
// included after it because the classes with Q_OBJECT are defined in this source file, not in a
// header.
QTEST_MAIN(MenuBarTests)
#include "MenuBarTests.moc"
