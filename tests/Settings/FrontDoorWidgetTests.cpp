// The Home page, the Welcome sheet with its policy sheet, the Help and Legal
// windows, and the start-up order of the sheets in the running application.
#include "EventTally.h"
#include "../Tools/ToolFixtures.h"

#include "App/AppSettings.h"
#include "Shell/CorvaneApp.h"
#include "App/WorkspaceRouter.h"
#include "Backup/Model/BackupJobStore.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/UserDefaults.h"
#include "Settings/HomeResume.h"
#include "Settings/LegalDocuments.h"
#include "Settings/UI/HelpView.h"
#include "Settings/UI/HomeView.h"
#include "Settings/UI/LegalView.h"
#include "Settings/UI/PolicyView.h"
#include "Settings/UI/WelcomeView.h"
#include "SharedUI/QORButton.h"
#include "Tools/ToolSetupModel.h"
#include "SharedUI/QORPageLayouts.h"
#include "System/TelemetryHub.h"
#include "Tools/UI/ToolSetupView.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <atomic>
#include <QMainWindow>
#include <QTextEdit>
#include <QTest>

namespace {

// A Home page over its own router, store and download manager.
struct HomeFixture {
    // The order of these members matters. The defaults file lies in the sandbox's home, and the
    // router and the backup store are built on the defaults, so each must come after what it uses;
    // destruction runs the other way round.
    ToolFixtures::ToolSandbox sandbox;
    os::UserDefaults defaults{sandbox.home.file(QStringLiteral("home-defaults.json"))};
    WorkspaceRouter router{defaults};
    BackupJobStore backups{defaults};
    FileDownloadManager files;
    // Held by pointer so that it can be built in the constructor body, once the sandbox has been
    // isolated.
    std::unique_ptr<ToolSetupModel> tools;
    std::unique_ptr<HomeResume> resume;
    // The panes the page asked to open, in order. No Settings window is involved.
    QStringList openedSettingsPanes;
    // Replaced on every call of page(). The page gets only a plain pointer to it, so the fixture
    // must outlive its page, and a second page() call ends the hub that an earlier page still
    // points to.
    std::unique_ptr<TelemetryHub> telemetry;

    HomeFixture()
    {
        // Has to come before the model is built, so that the model cannot look at the tools of the
        // machine running the test.
        sandbox.isolate({}); // every tool missing
        tools = std::make_unique<ToolSetupModel>();
        resume = std::make_unique<HomeResume>(router);
    }

    // Builds a page on the fixture's own objects. A storage of nullopt stands for a volume that
    // gives no reading, and a valid time stops the page's clock at that moment. The caller owns
    // the page and shows it.
    std::unique_ptr<HomeView> page(std::optional<StorageSnapshot> storage, QDateTime now = {})
    {
        HomeView::Sources s;
        s.router = &router;
        s.backups = &backups;
        s.files = &files;
        s.tools = tools.get();
        s.resume = resume.get();
        // A default QDateTime is invalid, so leaving the argument out keeps the clock that Sources
        // comes with.
        if (now.isValid())
            s.now = [now] { return now; };
        telemetry = std::make_unique<TelemetryHub>();
        // Returns the same snapshot for whatever path is asked. A test that needs changing values
        // sets another reader on the hub after calling page().
        telemetry->setStorageReader([storage](const QString&) { return storage; });
        s.telemetry = telemetry.get();
        s.openSettings = [this](const QString& pane) { openedSettingsPanes << pane; };
        return std::make_unique<HomeView>(std::move(s));
    }
};

QStringList ids(const QList<HomeStatus::Item>& items)
{
    QStringList out;
    for (const auto& item : items)
        out << item.id;
    return out;
}

} // namespace

// Drives the real widgets with clicks, keys and hand-made events. Most Home tests build a
// HomeFixture, take a page from it and then read the page's rows or the router's state. Disk
// readings and tool checks arrive later than the call that starts them, so their results are
// awaited with the QTRY macros instead of being checked at once.
class FrontDoorWidgetTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void greetingsByTheClock_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("greeting");
        // The times sit on the edges: 4:59 and 5:00 differ, and so do 11:59 and 12:00, so each
        // greeting begins on its full hour. The night greeting runs across midnight, from 22:00 to
        // 4:59.
        QTest::newRow("4:59") << QTime(4, 59) << "Working late";
        QTest::newRow("5:00") << QTime(5, 0) << "Good morning";
        QTest::newRow("11:59") << QTime(11, 59) << "Good morning";
        QTest::newRow("12:00") << QTime(12, 0) << "Good afternoon";
        QTest::newRow("17:00") << QTime(17, 0) << "Good evening";
        QTest::newRow("22:00") << QTime(22, 0) << "Working late";
        QTest::newRow("0:00") << QTime(0, 0) << "Working late";
    }

    void greetingsByTheClock()
    {
        QFETCH(QTime, time);
        QFETCH(QString, greeting);
        HomeFixture f;
        auto page = f.page(std::nullopt, QDateTime(QDate(2026, 12, 16), time));
        QCOMPARE(page->greetingText(), greeting);
        QCOMPARE(page->dateText(), HomeView::dateLine(QDate(2026, 12, 16)));
        // The comparison above uses the page's own helper and would also pass if both texts were
        // empty; the day number shows that there is a real date in the line.
        QVERIFY(page->dateText().contains(QStringLiteral("16")));
    }

    void homeShowsTheTelemetryHubsReading()
    {
        // One reading of the home volume for every free-space figure: the
        // page takes the hub's and follows it, reading nothing itself.
        HomeFixture f;
        // StorageSnapshot takes the total first and the free bytes second, the reverse of
        // HomeStatus::Storage. This one is 4 % free.
        auto page = f.page(StorageSnapshot{1'000'000'000'000, 40'000'000'000});
        // Atomic because the hub calls the reader on a worker thread while the test changes the
        // value here.
        std::atomic<qint64> free{40'000'000'000};
        f.telemetry->setStorageReader([&](const QString&) {
            return std::optional<StorageSnapshot>(StorageSnapshot{1'000'000'000'000, free.load()});
        });
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(ids(page->shownItems()).contains(QStringLiteral("disk-critical")), 10000);
        // The page must hold the very reading the hub holds, not a second one of its own.
        QCOMPARE(page->storage(), f.telemetry->homeStorage());
        free = 600'000'000'000;
        // Changing the number alone does nothing until the hub reads again. 600'000'000'000 of
        // 1'000'000'000'000 is 60 % free, so the disk item has to go.
        f.telemetry->refreshHomeStorage();
        QTRY_VERIFY_WITH_TIMEOUT(!ids(page->shownItems()).contains(QStringLiteral("disk-critical")), 10000);
        QCOMPARE(page->storage(), f.telemetry->homeStorage());
    }

    void aRefreshThatChangesNothingPaintsNothing()
    {
        // Free space moves by a few bytes on every reading. A refresh that
        // leaves every text as it was must not repaint the page: each repaint
        // of the greeting's gradient wakes the painter's helper threads.
        HomeFixture f;
        std::atomic<qint64> free{40'000'000'000};
        auto page = f.page(StorageSnapshot{1'000'000'000'000, free.load()});
        f.telemetry->setStorageReader([&](const QString&) {
            return std::optional<StorageSnapshot>(StorageSnapshot{1'000'000'000'000, free.load()});
        });
        page->resize(900, 700);
        page->show();
        // The first paints belong to showing the page. They have to be over before counting
        // begins, and so does the arrival of the disk row awaited next, which changes the page
        // too.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QTRY_VERIFY_WITH_TIMEOUT(ids(page->shownItems()).contains(QStringLiteral("disk-critical")), 10000);

        EventTally counter;
        const auto settle = &EventTally::settle;
        // Lets paints that are still queued run before the counter starts to watch; otherwise they
        // would be counted against the refresh below.
        settle();
        counter.watchTree(page.get());

        // 512 bytes more change the reading but not the text, which still says 40 GB.
        free = 40'000'000'512;
        f.telemetry->refreshHomeStorage();
        // Waits until the page itself has the new number. Without this, a count of zero could
        // simply mean that the reading had not arrived yet.
        QTRY_COMPARE_WITH_TIMEOUT(page->storage()->freeBytes, qint64(40'000'000'512), 10000);
        // A repaint is only queued when it is asked for, so it needs time to reach the counter
        // before zero means anything.
        settle();
        QCOMPARE(counter.paints, 0);

        // The counter sees a refresh that does change what is shown.
        free = 600'000'000'000;
        f.telemetry->refreshHomeStorage();
        QTRY_VERIFY_WITH_TIMEOUT(!ids(page->shownItems()).contains(QStringLiteral("disk-critical")), 10000);
        // The paint may follow after the item has left the list, so it is waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 10000);
    }

    void homeListsAndOpensAttentionItems()
    {
        HomeFixture f;
        BackupJob job;
        job.id = QUuid::createUuid();
        job.name = QStringLiteral("Photos");
        // The job and its failure are stored before the page is built, so their row does not
        // depend on a later change; the disk row does arrive later.
        f.backups.save(job);
        BackupOutcome failed;
        failed.date = QDateTime::currentDateTimeUtc();
        failed.message = QStringLiteral("The last run didn't finish.");
        f.backups.recordOutcome(failed, job.id);

        auto page = f.page(StorageSnapshot{1'000'000'000'000, 40'000'000'000});
        page->resize(1100, 900);
        page->show();
        // The disk reading arrives from the worker thread.
        QTRY_COMPARE_WITH_TIMEOUT(ids(page->shownItems()),
                                  (QStringList{"backup-failed", "disk-critical", "tools-missing"}), 10000);
        HomeTile* failedRow = page->attentionRow(QStringLiteral("backup-failed"));
        QVERIFY(failedRow && failedRow->isVisible());
        // A row that arrives once the page is shown is shown too.
        QVERIFY(page->attentionRow(QStringLiteral("disk-critical"))->isVisible());
        // The detail is the job's name, a colon and the message of its last outcome.
        QCOMPARE(failedRow->detail(), QStringLiteral("Photos: The last run didn't finish."));
        QVERIFY(failedRow->showsChevron());
        // The all-clear box must stay hidden while there is at least one attention item.
        QVERIFY(!page->allClearBox()->isVisible());

        // The tools row names what is missing and opens Settings › Tools,
        // leaving the workspace as it was.
        HomeTile* tools = page->attentionRow(QStringLiteral("tools-missing"));
        QVERIFY(tools->isEnabled());
        QVERIFY(tools->showsChevron());
        // Only the first two names are compared, so the tools listed after them may change without
        // breaking this test.
        QVERIFY2(tools->detail().startsWith(QStringLiteral("Missing: yt-dlp, rclone")), qPrintable(tools->detail()));
        const QString before = f.router.selectedWorkspaceID();
        QTest::mouseClick(tools, Qt::LeftButton);
        QCOMPARE(f.router.selectedWorkspaceID(), before);
        QCOMPARE(f.openedSettingsPanes, QStringList{QStringLiteral("tools")});

        QTest::mouseClick(failedRow, Qt::LeftButton);
        QCOMPARE(f.router.selectedWorkspaceID(), QStringLiteral("backup"));
        // The failed row chooses the segment as well as the workspace, so the user lands on the
        // job setup and not on whichever part of Backup was open last.
        QCOMPARE(f.router.segmentSelections().value(QStringLiteral("backup")), QStringLiteral("backup.setup"));

        // A job that succeeds next time takes its row away in place.
        BackupOutcome ok;
        ok.date = QDateTime::currentDateTimeUtc();
        ok.succeeded = true;
        // The page is not told to refresh: it has to notice the store's change by itself. The row
        // then disappears, so failedRow must not be used after this.
        f.backups.recordOutcome(ok, job.id);
        QTRY_COMPARE(ids(page->shownItems()), (QStringList{"disk-critical", "tools-missing"}));
        QVERIFY(!page->attentionRow(QStringLiteral("backup-failed")));
    }

    // The version check's verdict reaches Home: an out-of-date yt-dlp is
    // listed with its note, as Settings › Tools shows it, and leads there.
    void homeListsAnOutdatedTool()
    {
        HomeFixture f;
        // Stands in for yt-dlp with a script that prints the same old version whatever it is
        // asked.
        ToolFixtures::writeFile(ManagedToolPaths::appBinFolder() + QStringLiteral("/yt-dlp"),
                                "#!/bin/sh\necho 2023.03.04\n", true);
        // The model was built when the folder was still empty, so it has to look again to find the
        // script.
        f.tools->refresh();
        auto page = f.page(std::nullopt);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(page->attentionRow(QStringLiteral("tool-outdated-yt-dlp")), 10000);
        HomeTile* row = page->attentionRow(QStringLiteral("tool-outdated-yt-dlp"));
        // Home must show the model's own note word for word. value(0) gives an empty pair when the
        // list is empty, so the comparison fails cleanly instead of reading past the end.
        QCOMPARE(row->detail(), f.tools->outdatedTools().value(0).second);
        // The text is checked only up to the age, because the number of months grows with today's
        // date.
        QVERIFY(row->detail().startsWith(QStringLiteral("Version 2023.03.04 is about ")));
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(f.openedSettingsPanes, QStringList{QStringLiteral("tools")});
    }

    void wideWindowCentresTheColumn()
    {
        HomeFixture f;
        auto page = f.page(std::nullopt);
        page->resize(1600, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        auto* scrolling = page->findChild<QORScrollingPage*>();
        QVERIFY(scrolling);
        QWidget* content = scrolling->content();
        // The column keeps its width limit and has as much room on its right
        // as on its left (give or take the scroll bar).
        QTRY_VERIFY(content->width() > 0 && content->width() <= 1060);
        // The content's position is relative to its parent inside the scroll area, so it is mapped
        // to the page before the two margins are compared.
        const QRect placed(content->mapTo(page.get(), QPoint(0, 0)), content->size());
        const int left = placed.left();
        // QRect::right() is the last column inside the rectangle, hence the extra 1. A 1060 wide
        // column at 270 ends at 1329, and 1600 - 1329 - 1 gives 270 on the right as well.
        const int right = page->width() - placed.right() - 1;
        QVERIFY2(qAbs(left - right) <= 24, qPrintable(QStringLiteral("left %1, right %2").arg(left).arg(right)));
    }

    void intentsResumeAndPalette()
    {
        HomeFixture f;
        auto page = f.page(std::nullopt);
        page->resize(1100, 900);
        page->show();
        QCOMPARE(HomeView::intents().size(), 8);
        // No other workspace has been opened yet, so there is nothing to resume.
        QVERIFY(!page->resumeCard()->isVisible());

        // An intent's id is not a workspace id: "subtitles" leads to the media workspace and
        // chooses a segment in it.
        QTest::mouseClick(page->intentCard(QStringLiteral("subtitles")), Qt::LeftButton);
        QCOMPARE(f.router.selectedWorkspaceID(), QStringLiteral("media"));
        QCOMPARE(f.router.segmentSelections().value(QStringLiteral("media")), QStringLiteral("subtitles.live"));
        // Chosen beforehand to show the other kind of intent: "text" only opens its workspace and
        // leaves the segment the user had there.
        f.router.setSegmentSelection(QStringLiteral("text-and-data"), QStringLiteral("text-diff.main"));
        QTest::mouseClick(page->intentCard(QStringLiteral("text")), Qt::LeftButton);
        QCOMPARE(f.router.selectedWorkspaceID(), QStringLiteral("text-and-data"));
        QCOMPARE(f.router.segmentSelections().value(QStringLiteral("text-and-data")),
                 QStringLiteral("text-diff.main"));

        // Back on Home, the card offers the workspace just left.
        f.router.selectWorkspace(QStringLiteral("home"));
        QTRY_VERIFY(page->resumeCard()->isVisible());
        // The card shows the workspace's title, "Text", and not its id, "text-and-data".
        QCOMPARE(page->resumeCard()->title(), QStringLiteral("Text"));
        QTest::mouseClick(page->resumeCard(), Qt::LeftButton);
        QCOMPARE(f.router.selectedWorkspaceID(), QStringLiteral("text-and-data"));

        QTest::mouseClick(page->paletteButton(), Qt::LeftButton);
        QVERIFY(f.router.isPaletteOpen());

        // Home and "more" are never offered for resuming, so they give no target.
        QVERIFY(!HomeView::resumeTarget(QStringLiteral("home"), {}));
        QVERIFY(!HomeView::resumeTarget(QStringLiteral("more"), {}));
        QCOMPARE(HomeView::resumeTarget(QStringLiteral("system"), {})->title, QStringLiteral("System"));
    }

    void tilesAskWhereThePointerIsOnlyOnceDrawn()
    {
        // Asking where the pointer is waits for the display server; asked as
        // each tile is shown, the first window would wait once per tile
        // before it could appear.
        HomeFixture f;
        auto page = f.page(std::nullopt);
        page->resize(1100, 900);
        page->show();
        const QList<HomeTile*> tiles = page->findChildren<HomeTile*>();
        QVERIFY(!tiles.isEmpty());
        // This has to follow show() directly. Anything that lets events run in between could draw
        // the tiles, and they would then already have asked for the pointer.
        for (HomeTile* tile : tiles)
            QVERIFY(!tile->pointerWhenShown());
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        for (HomeTile* tile : tiles) {
            // A hidden tile, such as the resume card here, is not drawn and so never asks; waiting
            // for it would time out.
            if (tile->isVisible())
                QTRY_COMPARE_WITH_TIMEOUT(tile->pointerWhenShown(), std::optional(QCursor::pos()), 10000);
        }
    }

    void hoverFollowsThePointer()
    {
        HomeFixture f;
        auto page = f.page(std::nullopt);
        page->resize(1100, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        HomeTile* a = page->intentCard(QStringLiteral("images"));
        HomeTile* b = page->intentCard(QStringLiteral("media"));
        // A page drawn under a pointer that has not moved lights no card
        // until the pointer moves.
        HomeTile* c = page->intentCard(QStringLiteral("clipboard"));
        // The real pointer position, which the tile has noted as the place where the pointer was
        // when the page was drawn.
        const QPointF resting = QCursor::pos();
        // The third point is the global position. It equals the resting one, so the tile must take
        // this event as the page appearing under the pointer and not as the user moving to it.
        QEnterEvent still(QPointF(5, 5), QPointF(5, 5), resting);
        QApplication::sendEvent(c, &still);
        QVERIFY(!c->isHovered());
        // One pixel to the right in global coordinates is enough to count as a movement.
        QMouseEvent moved(QEvent::MouseMove, QPointF(6, 5), QPointF(6, 5), resting + QPointF(1, 0), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(c, &moved);
        QVERIFY(c->isHovered());
        // Puts the first card out again, so that the part below starts with no card lit.
        QEvent leaveC(QEvent::Leave);
        QApplication::sendEvent(c, &leaveC);
        // Entering the second card before leaving the first leaves only the second lit.
        QEnterEvent enterA(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(a, &enterA);
        QEnterEvent enterB(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(b, &enterB);
        QEvent leave(QEvent::Leave);
        // The late leave event of the first card must not clear the hover, which by now belongs to
        // the second.
        QApplication::sendEvent(a, &leave);
        QCOMPARE(page->hoveredID(), QStringLiteral("media"));
        QVERIFY(b->isHovered());
        QVERIFY(!a->isHovered());
    }

    void welcomeStaysUntilGetStarted()
    {
        TempHome home;
        const QString path = home.file(QStringLiteral("welcome.json"));
        // Held by pointer so that both can be destroyed before the end of the test, when the file
        // is opened a second time.
        auto defaults = std::make_unique<os::UserDefaults>(path);
        auto settings = std::make_unique<AppSettings>(*defaults);
        QWidget window;
        window.resize(900, 700);
        window.show();
        auto* sheet = new WelcomeSheet(*settings, &window);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCOMPARE(sheet->view()->highlights().size(), 4);

        // Escape and closing do not end it.
        QTest::keyClick(sheet, Qt::Key_Escape);
        // close() returns false when the sheet refuses, which is the case until the policy is
        // accepted.
        QVERIFY(!sheet->close());
        QVERIFY(sheet->isVisible());
        QVERIFY(!settings->policyAccepted());

        // "Read the policy" shows the policy over it; closing that returns here.
        QTest::mouseClick(sheet->view()->readPolicyButton(), Qt::LeftButton);
        // The policy sheet does not exist before it is asked for, so the pointer is tested before
        // its visibility.
        QTRY_VERIFY(sheet->policySheet() && sheet->policySheet()->isVisible());
        QVERIFY(settings->showPolicyFromWelcome());
        QVERIFY(sheet->policySheet()->minimumSize() == QSize(640, 520));
        // Rejecting the policy sheet ends only that sheet. It neither accepts the policy nor
        // closes the Welcome sheet, and the flag in the settings goes back to false.
        sheet->policySheet()->reject();
        QTRY_VERIFY(!settings->showPolicyFromWelcome());
        QVERIFY(sheet->isVisible());
        QVERIFY(!settings->policyAccepted());

        // Return is "Get started".
        QTest::keyClick(sheet, Qt::Key_Return);
        QVERIFY(settings->policyAccepted());
        QTRY_VERIFY(!sheet->isVisible());

        // Stored: a fresh settings store over the same file still has it.
        settings.reset();
        defaults.reset();
        os::UserDefaults reopened(path);
        AppSettings again(reopened);
        QVERIFY(again.policyAccepted());
    }

    void policyAndLegalTexts()
    {
        TempHome home;
        // The standard defaults are shared by the whole process, so a folder left over from
        // elsewhere would replace the bundled text. The key is removed again at the end for the
        // same reason.
        os::UserDefaults::standard().remove(QString::fromLatin1(LegalDocuments::keyTextsFolder));
        PolicyView bundled(PolicyView::loadPolicyText());
        // The message for a missing policy is a single line, so more than five lines show that the
        // real text was loaded.
        QVERIFY(bundled.lines().size() > 5);
        QCOMPARE(bundled.lines().first().kind, PolicyMarkdown::Line::Kind::title);

        LegalView legal;
        QCOMPARE(legal.size(), QSize(620, 520));
        QCOMPARE(legal.selection(), LegalDocuments::Document::policy);
        legal.setSelection(LegalDocuments::Document::licence);
        // The date after "Last updated: " is left out of the comparison, so a new edition of the
        // text does not break the test.
        QVERIFY(legal.documentText().startsWith(QStringLiteral("END USER LICENCE AGREEMENT \u2014 Corvane\nLast updated: ")));
        legal.setSelection(LegalDocuments::Document::privacy);
        QVERIFY(legal.documentText().startsWith(QStringLiteral("PRIVACY POLICY \u2014 Corvane\n")));
        legal.setSelection(LegalDocuments::Document::notices);
        QVERIFY(legal.documentText().startsWith(QStringLiteral("THIRD-PARTY NOTICES \u2014 Corvane\n")));

        // An override folder without the policy: the missing-text line, in
        // the window and in the sheet; the other documents are unaffected.
        const QString empty = home.file(QStringLiteral("no-texts"));
        QDir().mkpath(empty);
        QVERIFY(os::UserDefaults::standard().set(QString::fromLatin1(LegalDocuments::keyTextsFolder), empty));
        // The window showed the notices until now, so this is a real change of selection, and the
        // policy is loaded with the new folder in effect.
        legal.setSelection(LegalDocuments::Document::policy);
        QCOMPARE(legal.documentText(), QStringLiteral("Policy text is missing from the app bundle."));
        // The policy is shown in a PolicyView of its own; the cast gives null if the window shows
        // any other kind of view.
        auto* policy = qobject_cast<PolicyView*>(legal.documentView());
        QVERIFY(policy);
        QCOMPARE(policy->textView()->toPlainText(), QStringLiteral("Policy text is missing from the app bundle."));
        QWidget parent;
        PolicySheet sheet(&parent);
        QCOMPARE(sheet.view()->textView()->toPlainText(),
                 QStringLiteral("Policy text is missing from the app bundle."));
        // The folder holds no licence either, yet the licence still appears: only the policy looks
        // there.
        legal.setSelection(LegalDocuments::Document::licence);
        QVERIFY(legal.documentText().startsWith(QStringLiteral("END USER LICENCE AGREEMENT")));
        os::UserDefaults::standard().remove(QString::fromLatin1(LegalDocuments::keyTextsFolder));
    }

    void helpWindow()
    {
        HelpView help;
        QCOMPARE(help.size(), QSize(560, 600));
        QStringList titles;
        QList<int> counts;
        for (const HelpView::Section& s : HelpView::sections()) {
            titles << s.title;
            counts << int(s.lines.size());
        }
        // Titles and counts were collected in the same loop and belong together by index:
        // "Downloads" is second and has 4 lines.
        QCOMPARE(titles, (QStringList{"Getting around", "Downloads", "System", "Tray icon", "Safety promises"}));
        QCOMPARE(counts, (QList<int>{3, 4, 3, 3, 5}));
        // An empty version falls back to 1.0, so the line never ends after the word "Version".
        QCOMPARE(HelpView::versionText(QString()), QStringLiteral("Version 1.0"));
        QCOMPARE(HelpView::versionText(QStringLiteral("0.1.0")), QStringLiteral("Version 0.1.0"));
    }

    void startupShowsWelcomeThenToolSetupOnce()
    {
        ToolFixtures::ToolSandbox sandbox;
        // Has to happen before the application is built, so that it starts with no tools and with
        // settings that are still untouched.
        sandbox.isolate({});
        CorvaneApp app;
        // A precondition for the rest: the tool-setup sheet expected below is there to offer
        // missing tools.
        QVERIFY(ToolSetupModel::shared().hasMissingTools());
        app.showMainWindow();
        QMainWindow* window = app.mainWindow();
        QTRY_VERIFY(window->findChild<WelcomeSheet*>() && window->findChild<WelcomeSheet*>()->isVisible());
        // The tool-setup sheet waits for the policy.
        QVERIFY(!window->findChild<ToolSetupView*>());

        QTest::mouseClick(window->findChild<WelcomeSheet*>()->view()->getStartedButton(), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<ToolSetupView*>() && window->findChild<ToolSetupView*>()->isVisible());
        // The sheet is deleted and not just hidden, which is why it is looked up afresh each time
        // instead of being kept in a variable.
        QTRY_VERIFY(!window->findChild<WelcomeSheet*>());
        // Showing the sheet does not count as done; the flag is set only once the sheet has been
        // closed.
        QVERIFY(!app.settings().toolSetupPromptDone());

        // Escape closes it, and it is not offered again.
        auto* dialog = qobject_cast<QDialog*>(window->findChild<ToolSetupView*>()->window());
        QVERIFY(dialog);
        dialog->reject();
        QTRY_VERIFY(app.settings().toolSetupPromptDone());
        // Reads the stored value past the settings object, to show that the flag was saved and is
        // not only held in memory.
        QVERIFY(os::UserDefaults::standard().boolValue(QString::fromLatin1(AppSettings::keyToolSetupPromptDone)));
        app.settings().setShowInDock(app.settings().showInDock()); // any change re-runs the sheet logic
        // Gives the sheet logic its turn; without it, the check below could pass before a second
        // sheet had the chance to appear.
        QCoreApplication::processEvents();
        QTRY_VERIFY(!window->findChild<ToolSetupView*>());

        // A reset brings the welcome sheet back at once.
        app.settings().resetToDefaults();
        QTRY_VERIFY(window->findChild<WelcomeSheet*>() && window->findChild<WelcomeSheet*>()->isVisible());
        window->findChild<WelcomeSheet*>()->view()->getStartedButton()->click();
        QTRY_VERIFY(!window->findChild<WelcomeSheet*>());
        // Accepting the policy again after the reset brings no tool-setup sheet along with it,
        // unlike the first time.
        QVERIFY(!window->findChild<ToolSetupView*>());
    }
};

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(FrontDoorWidgetTests)
#include "FrontDoorWidgetTests.moc"
