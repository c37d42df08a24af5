/*
 * Checks the shell's widgets by driving them as a user would and reading back the texts, ids and
 * visibility they expose. The tests build real views around a WorkspaceRouter, an AppSettings or a
 * TelemetryHub, act through key clicks, button clicks or changed fixture files, and compare the
 * state that follows. The router ties the shell tests together: the palette and the rail write a
 * choice into it, and the shell shows what it holds. The running conversion count is a global, so
 * it is put back after each test. Waiting checks are used where a result arrives through the event
 * loop.
 */
#include "App/AppModel.h"
#include "App/AppSettings.h"
#include "Shell/ActivityRailView.h"
#include "Shell/CommandPaletteView.h"
#include "Shell/QuitGuard.h"
#include "Shell/StatusBarView.h"
#include "Shell/WorkspaceShellView.h"
#include "App/WorkspaceRouter.h"
#include "Media/ConversionCounter.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORActivityRail.h"
#include "SharedUI/QORSegmentBar.h"
#include "System/TelemetryHub.h"
#include "TempHome.h"
#include "../Tools/ToolFixtures.h"
#include "SharedUI/QORStatusBar.h"
#include "SharedUI/QORTheme.h"
#include "Tools/ToolSetupModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QStringList titles(const QList<PaletteEntry>& entries)
{
    QStringList out;
    for (const PaletteEntry& e : entries)
        out << e.title;
    return out;
}

// Makes the parent folders first, so a test can write deep into an empty fake root. Truncating
// lets the same path be written again as the machine's next reading. QVERIFY returns from the
// function it stands in, so helpers that use it must return void.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Answers the next modal message box with the button titled `title`.
void answerNextAlert(const QString& title, QString* seenText)
{
    // A zero timer fires only when an event loop turns, which here is the nested loop of the open
    // message box. So this must be called before the blocking call that opens the box, and the
    // string behind seenText must live until then.
    QTimer::singleShot(0, [title, seenText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        *seenText = box->text();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == title)
                button->click();
        }
    });
}

} // namespace

class ShellWidgetTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // A fresh home is set up before each test function, ahead of any settings or router the
        // test creates.
        m_home = std::make_unique<TempHome>();
    }
    void cleanup()
    {
        // The count is a process-wide variable that quitAsksOnlyWhileConverting changes. Resetting
        // it here also covers a test that returned early from a failed check.
        runningConversionCount = 0;
        m_home.reset();
    }

    void paletteKeyboardAndFooter()
    {
        // The 9 is the number of rows an empty query may show; the checks below depend on it for
        // the footer count and for the index of the last row.
        WorkspaceRouter router(os::UserDefaults::standard());
        router.setPaletteOpen(true);
        CommandPaletteView palette(router, 9);
        palette.resize(900, 700);
        palette.show();
        QVERIFY(QTest::qWaitForWindowExposed(&palette));
        QLineEdit* field = palette.field();
        // Focus arrives through the event loop after the window is exposed, so it is polled for
        // before keys are sent.
        QTRY_VERIFY(field->hasFocus());

        // Empty query: the first nine rows; fourteen more are waiting.
        QCOMPARE(palette.visibleEntries().size(), 9);
        // 9 rows shown and 14 announced make 23 entries in all. Adding or removing a palette entry
        // changes this number.
        QCOMPARE(palette.footerText(), QString::fromUtf8("14 more — keep typing"));

        // Up from the first row wraps to the last; typing resets the highlight.
        QTest::keyClick(field, Qt::Key_Up);
        // Rows count from 0, so the last of the nine visible rows has index 8; wrapping goes by
        // the visible rows, not by all 23.
        QCOMPARE(palette.selectedIndex(), 8);
        QTest::keyClicks(field, "zip");
        QCOMPARE(palette.selectedIndex(), 0);
        QCOMPARE(titles(palette.visibleEntries()), (QStringList{"Download", "Archives"}));
        QCOMPARE(palette.footerText(), QStringLiteral("Keywords match what you call it, not what we named it"));
        // The whole note shows beside the key hints: wrapped, never cut off.
        auto* note = qobject_cast<QLabel*>(palette.footerLabel());
        QVERIFY(note);
        // A wrapping label is whole when it is at least as tall as its text needs at the present
        // width; a label on one line is whole when it is at least as wide as the text.
        const auto wholeNoteShows = [note] {
            return note->wordWrap() ? note->height() >= note->heightForWidth(note->width())
                                    : note->width() >= note->fontMetrics().horizontalAdvance(note->text());
        };
        // The layout may settle only after events are processed, so the check repeats; on failure
        // the message gives the label's size.
        QTRY_VERIFY2(wholeNoteShows(), qPrintable(QStringLiteral("%1x%2").arg(note->width()).arg(note->height())));
        // With two rows left, Down goes 0 to 1, wraps to 0, and goes to 1 again. Return therefore
        // acts on the second row, Archives.
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(palette.selectedIndex(), 1);
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(palette.selectedIndex(), 0);
        QTest::keyClick(field, Qt::Key_Down);

        // Return opens the highlighted entry and closes the palette.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(router.selectedWorkspaceID(), QStringLiteral("files"));
        // Opening an entry sets two things in the router: the workspace and the segment chosen
        // within it.
        QCOMPARE(router.segmentSelections().value("files"), QStringLiteral("archive-utilities.main"));
        QVERIFY(!router.isPaletteOpen());
    }

    void paletteWithoutMatches()
    {
        WorkspaceRouter router(os::UserDefaults::standard());
        router.setPaletteOpen(true);
        CommandPaletteView palette(router, 9);
        palette.show();
        // The leading space is typed on purpose: the message quotes the query exactly as entered,
        // space included.
        QTest::keyClicks(palette.field(), " xylophone");
        QCOMPARE(palette.emptyText(),
                 QString::fromUtf8("Nothing matches “ xylophone”. Try a plainer word — “shrink”, “unzip”, “merge”."));
        // With no rows, Down has nothing to move to and Return has nothing to open. The palette
        // stays open on the same workspace until Escape closes it.
        QTest::keyClick(palette.field(), Qt::Key_Down);
        QTest::keyClick(palette.field(), Qt::Key_Return);
        QVERIFY(router.isPaletteOpen());
        QCOMPARE(router.selectedWorkspaceID(), QStringLiteral("home"));
        QTest::keyClick(palette.field(), Qt::Key_Escape);
        QVERIFY(!router.isPaletteOpen());
    }

    void statusBarReadsFixtureMachine()
    {
        QTemporaryDir root;
        const QString r = root.path();
        // The first four numbers are user, nice, system and idle time. They are running totals, so
        // a load figure needs two readings, and the first one shows 0%.
        writeFile(r + "/proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
        // Used memory is total minus available: 16777216 - 6920601 = 9856615 kB, which divided by
        // 1048576 is 9.4 of 16.0 GB.
        writeFile(r + "/proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 6920601 kB\n");
        // Only eth0 gets a device entry, as real hardware has. The loopback counter stays at 5 for
        // the whole test, so it adds nothing to a difference.
        QDir().mkpath(r + "/sys/class/net/eth0/device");
        QDir().mkpath(r + "/sys/class/net/lo/statistics");
        writeFile(r + "/sys/class/net/eth0/statistics/rx_bytes", "1000\n");
        writeFile(r + "/sys/class/net/eth0/statistics/tx_bytes", "1000\n");
        writeFile(r + "/sys/class/net/lo/statistics/rx_bytes", "5\n");

        TelemetryHub hub(r);
        qint64 clock = 0;
        // The hub reads this local variable by reference, so assigning to clock moves its time.
        // The values are milliseconds, which makes the rates exact.
        hub.sampler().setClock([&] { return clock; });
        StatusBarView::Probes probes;
        probes.freeBytes = [] { return std::optional<qint64>(); };
        probes.toolIsPresent = [](const QString& name) { return name == "ffmpeg"; };
        int openedSystem = 0;
        StatusBarView bar(20, [&] { ++openedSystem; }, [] {}, hub, probes);
        bar.show();
        hub.start(3600);
        QCOMPARE(bar.leadingTexts(), (QStringList{"CPU 0%", "RAM 9.4/16.0 GB", QString::fromUtf8("↓ 0 B/s")}));
        // The home volume could not be read: no free-space chip.
        QCOMPARE(bar.trailingTexts(), (QStringList{"yt-dlp missing", "20 tools"}));

        // A fully busy interval and 2 KiB over one second.
        writeFile(r + "/proc/stat", "cpu  200 0 200 800 0 0 0 0 0 0\n");
        // 3048 - 1000 = 2048 bytes in 1000 ms gives 2 KB/s. Busy time rose by 200 and idle time by
        // 0, hence 100%.
        writeFile(r + "/sys/class/net/eth0/statistics/rx_bytes", "3048\n");
        clock = 1000;
        hub.sampleAndPublish();
        QCOMPARE(bar.leadingTexts(), (QStringList{"CPU 100%", "RAM 9.4/16.0 GB", QString::fromUtf8("↓ 2 KB/s")}));

        // A counter that fell gives 0 download; the other readings still come.
        writeFile(r + "/proc/stat", "cpu  250 0 200 850 0 0 0 0 0 0\n");
        // Busy time rises by 50 and idle time by 50, hence 50%. The receive counter drops from
        // 3048 to 10, as it does when an interface restarts.
        writeFile(r + "/sys/class/net/eth0/statistics/rx_bytes", "10\n");
        clock = 2000;
        hub.sampleAndPublish();
        QCOMPARE(bar.leadingTexts(), (QStringList{"CPU 50%", "RAM 9.4/16.0 GB", QString::fromUtf8("↓ 0 B/s")}));

        bar.setActiveDownloadCount(2);
        QCOMPARE(bar.leadingTexts().last(), QStringLiteral("Downloading 2"));
        bar.setActiveDownloadCount(0);
        // At zero the download chip leaves the list again, so only the three readings remain.
        QCOMPARE(bar.leadingTexts().size(), 3);

        probes.freeBytes = [] { return std::optional<qint64>(250000000000); };
        probes.toolIsPresent = [](const QString&) { return true; };
        StatusBarView ready(20, [] {}, [] {}, hub, probes);
        ready.show();
        // The free-space chip now comes first. mid(1) skips it, and the next check looks only at
        // its ending, so the formatting of the amount is not fixed here.
        QCOMPARE(ready.trailingTexts().mid(1), (QStringList{QString::fromUtf8("yt-dlp · ffmpeg"), "20 tools"}));
        QVERIFY(ready.trailingTexts().first().endsWith(" free"));
    }

    // Nobody sees the bar of a hidden or minimised window: no readings are
    // taken for it, and they come back at once when it shows again.
    void readingsPauseWhileTheWindowIsOffScreen()
    {
        // The hub is declared before the window, so it is destroyed after it. The window owns the
        // layout and the status bar, and the bar refers to the hub.
        QTemporaryDir root;
        TelemetryHub hub(root.path());
        StatusBarView::Probes probes;
        probes.freeBytes = [] { return std::optional<qint64>(); };
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new StatusBarView(20, [] {}, [] {}, hub, probes));
        hub.start(3600);
        QSignalSpy published(&hub, &TelemetryHub::snapshotChanged);
        // Starting the hub is not enough to make it tick: the bar has not been shown yet.
        QVERIFY(!hub.isTicking());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(hub.isTicking());
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 30000);

        window.setWindowState(Qt::WindowMinimized);
        // Minimising goes through the window system and may take a while, so it is polled for,
        // whereas hide() and show() below are checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!hub.isTicking(), 30000);
        // The count is read after ticking has stopped, so any growth later on must come from the
        // bar's return to the screen.
        const qsizetype whileMinimised = published.size();
        window.setWindowState(Qt::WindowNoState);
        QTRY_VERIFY_WITH_TIMEOUT(hub.isTicking(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(published.size() > whileMinimised, 30000);

        window.hide();
        QVERIFY(!hub.isTicking());
        const qsizetype whileHidden = published.size();
        window.show();
        QVERIFY(hub.isTicking());
        QTRY_VERIFY_WITH_TIMEOUT(published.size() > whileHidden, 30000);
    }

    // The tool chip gives the verdict of Settings › Tools: a yt-dlp too old
    // to work is no tick, and its note is under the pointer.
    void toolChipSaysAnOutdatedYtDlp()
    {
        ToolFixtures::ToolSandbox sandbox;
        sandbox.isolate({});
        // A script that only prints a version takes the place of yt-dlp. It lies in the app's own
        // tools folder, where the setup model finds it.
        ToolFixtures::writeFile(ManagedToolPaths::appBinFolder() + QStringLiteral("/yt-dlp"),
                                "#!/bin/sh\necho 2023.03.04\n", true);
        ToolSetupModel tools;
        QTemporaryDir root;
        TelemetryHub hub(root.path());
        StatusBarView::Probes probes;
        probes.freeBytes = [] { return std::optional<qint64>(); };
        probes.toolIsPresent = [](const QString&) { return true; };
        probes.tools = &tools;
        StatusBarView bar(20, [] {}, [] {}, hub, probes);
        bar.show();
        // The check lands after the bar is up; the chip follows it.
        QTRY_COMPARE_WITH_TIMEOUT(bar.trailingTexts().value(0), QStringLiteral("yt-dlp out of date"), 10000);
        QCOMPARE(bar.toolNote(), tools.outdatedTools().value(0).second);
        // Only the start of the note is compared, because the age that follows depends on the day
        // the test runs.
        QVERIFY(bar.toolNote().startsWith(QStringLiteral("Version 2023.03.04 is about ")));
        // The chip is picked by its position in chips(), so a chip added ahead of it moves this
        // index. The colours are compared for the light scheme.
        QCOMPARE(bar.chips().at(5)->tint().colorFor(QORColorScheme::light),
                 QORTheme::warningTint().colorFor(QORColorScheme::light));
    }

    void toolPresenceTexts()
    {
        // The first argument stands for yt-dlp and the second for ffmpeg. The both-missing case
        // has a text of its own, not two messages joined.
        QCOMPARE(StatusBarView::toolPresenceText(true, true), QString::fromUtf8("yt-dlp · ffmpeg"));
        QCOMPARE(StatusBarView::toolPresenceText(false, true), QStringLiteral("yt-dlp missing"));
        QCOMPARE(StatusBarView::toolPresenceText(true, false), QStringLiteral("ffmpeg missing"));
        QCOMPARE(StatusBarView::toolPresenceText(false, false), QStringLiteral("yt-dlp & ffmpeg missing"));
    }

    void quitAsksOnlyWhileConverting()
    {
        QWidget window;
        window.show();
        runningConversionCount = 0;
        QVERIFY(QuitGuard::shouldTerminate(&window)); // no alert: would block otherwise
        // A count below zero is treated like zero and opens no alert.
        runningConversionCount = -1;
        QVERIFY(QuitGuard::shouldTerminate(&window));

        // The count follows each conversion's start and end; a change that
        // is no change leaves it alone.
        runningConversionCount = 0;
        // The arguments are the state before and the state after. The count runs 0, 1, stays 1
        // through the two calls without a change, then 2 and back to 1.
        noteConversionStateChange(false, true);
        QCOMPARE(runningConversionCount, 1);
        noteConversionStateChange(false, false);
        noteConversionStateChange(true, true);
        QCOMPARE(runningConversionCount, 1);
        noteConversionStateChange(false, true);
        noteConversionStateChange(true, false);
        QCOMPARE(runningConversionCount, 1);
        QString seen;
        // The answer is queued first because shouldTerminate blocks until a button is pressed.
        answerNextAlert("Keep Converting", &seen);
        QVERIFY(!QuitGuard::shouldTerminate(&window));
        QCOMPARE(seen, QStringLiteral("A conversion is still running"));
        answerNextAlert("Quit Anyway", &seen);
        QVERIFY(QuitGuard::shouldTerminate(&window));

        noteConversionStateChange(true, false);
        QCOMPARE(runningConversionCount, 0);
        QVERIFY(QuitGuard::shouldTerminate(&window)); // asks nothing once it ended

        // The caller owns the alert, so a smart pointer deletes it. The default button is the one
        // that keeps the conversion, so pressing Return does not quit.
        std::unique_ptr<QMessageBox> alert(QuitGuard::makeAlert(nullptr));
        QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Keep Converting"));
        QCOMPARE(alert->buttons().size(), 2);
    }

    void shellShowsTheSelectedWorkspace()
    {
        AppSettings settings(os::UserDefaults::standard());
        WorkspaceRouter router(os::UserDefaults::standard());
        QTemporaryDir empty;
        TelemetryHub hub(empty.path());
        // Each page factory notes its call here, which shows both when a page is built and in what
        // order.
        QStringList built;
        WorkspaceShellView::Pages pages;
        pages.home = [&] {
            built << "home";
            return new QWidget;
        };
        pages.systemOverview = [&] {
            built << "overview";
            return new QWidget;
        };
        pages.drives = [&] {
            built << "drives";
            return new QWidget;
        };
        WorkspaceShellView shell({}, router, settings, hub, pages);
        shell.resize(1100, 700);
        shell.show();
        QCOMPARE(shell.shownWorkspaceID(), QStringLiteral("home"));
        // The bar's container is what gets hidden. isHidden() asks for the widget's own flag,
        // which does not depend on whether its parents are on screen.
        QVERIFY(shell.segmentBar()->parentWidget()->isHidden()); // one segment: no bar
        QCOMPARE(built, QStringList{"home"});

        router.selectWorkspace("system");
        QCOMPARE(shell.shownSegmentID(), QStringLiteral("system.main"));
        QVERIFY(!shell.segmentBar()->parentWidget()->isHidden());
        router.setSegmentSelection("system", "system.drives");
        QCOMPARE(shell.shownSegmentID(), QStringLiteral("system.drives"));
        // Pages are built on first need: the overview appears when its workspace is selected, and
        // the drives page when its segment is.
        QCOMPARE(built, (QStringList{"home", "overview", "drives"}));

        // The palette lies over the shell while open; a rail choice closes it.
        router.setPaletteOpen(true);
        QVERIFY(shell.palette() && shell.palette()->isVisible());
        shell.rail()->rail()->itemButtons().first()->setFocus();
        QTest::mouseClick(shell.rail()->rail()->itemButtons().first(), Qt::LeftButton);
        QVERIFY(!router.isPaletteOpen());
        // Closing does more than hide the palette: the accessor returns null, so callers must test
        // it before use.
        QVERIFY(!shell.palette());
        QCOMPARE(shell.shownWorkspaceID(), QStringLiteral("home"));
        QCOMPARE(shell.minimumSize(), QSize(980, 640));

        // A stored workspace that is not there shows Home.
        router.selectWorkspace("backup");
        QCOMPARE(shell.shownWorkspaceID(), QStringLiteral("home"));
    }

    void appearanceButtonCycles()
    {
        AppSettings settings(os::UserDefaults::standard());
        WorkspaceRouter router(os::UserDefaults::standard());
        ActivityRailView rail(WorkspaceLayout::allWorkspaces({}, {}, {}, {}), router, settings, {});
        // The button steps System, Dark, Light and back to System. Its tooltip names the present
        // setting and the one a click would bring.
        settings.setAppearance(Appearance::system);
        QCOMPARE(rail.appearanceButton()->toolTip(), QString::fromUtf8("Appearance: System — click for Dark"));
        rail.appearanceButton()->click();
        QCOMPARE(settings.appearance(), Appearance::dark);
        rail.appearanceButton()->click();
        QCOMPARE(settings.appearance(), Appearance::light);
        QCOMPARE(rail.appearanceButton()->toolTip(), QString::fromUtf8("Appearance: Light — click for System"));
        rail.appearanceButton()->click();
        QCOMPARE(settings.appearance(), Appearance::system);
        // The last constructor argument was empty, so the rail has nothing to call and hides the
        // button. The next test passes a callback and finds it visible.
        QVERIFY(rail.settingsButton()->isHidden()); // no Settings window to open
    }

    void railShowsNoWindowOfItsOwnWhileBuilt()
    {
        // Every widget shown as a window while the rail is made: none may be,
        // or a stray button would flash up on the desktop before the window.
        struct WindowShows : QObject {
            QStringList shown;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                // Installed on the application object, this filter sees the events of other
                // objects before they do. Storing the class name lets a failure say which widget
                // came up.
                if (event->type() == QEvent::Show) {
                    if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow())
                        shown << QString::fromUtf8(w->metaObject()->className());
                }
                // False passes the event on, so the rail is built just as it would be without the
                // filter.
                return false;
            }
        } windowShows;
        qApp->installEventFilter(&windowShows);
        AppSettings settings(os::UserDefaults::standard());
        WorkspaceRouter router(os::UserDefaults::standard());
        ActivityRailView rail(WorkspaceLayout::allWorkspaces({}, {}, {}, {}), router, settings, [] {});
        // The filter has to go before rail.show(), since the rail has no parent here and would
        // count as a window itself.
        qApp->removeEventFilter(&windowShows);
        QCOMPARE(windowShows.shown, QStringList());
        rail.show();
        QVERIFY(rail.settingsButton()->isVisible());
    }

private:
    std::unique_ptr<TempHome> m_home;
};

// This makes a main function with a QApplication, which widgets need. The moc file is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(ShellWidgetTests)
#include "ShellWidgetTests.moc"
