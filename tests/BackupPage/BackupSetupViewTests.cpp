/*
 * Drives the whole BackupSetupView against real stores, scheduler files and a live process that
 * poses as a running backup. A Fixture gives each test its own home folder and wires up the
 * services; only the service manager's answers and the disk access probe are made up. Most tests
 * replace the page's sheet hooks, call its public actions and then read the stores, files and
 * cards. The page catches up through the event loop, so results are often awaited with the QTRY
 * macros, which keep events running while they poll. The Fixture is declared before the page, so
 * it outlives it.
 */
#include "App/AppSettings.h"
#include "App/CapabilityStateStore.h"
#include "Shell/CapabilityCatalogue.h"
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ForeignJobRemovalController.h"
#include "Backup/Runs/ForeignScheduledJob.h"
#include "Backup/Runs/RcloneService.h"
#include "Backup/Runs/ScheduledRunMonitor.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/Sources/BackupAccessMonitor.h"
#include "Backup/UI/BackupJobCard.h"
#include "Backup/UI/BackupJobEditor.h"
#include "Backup/UI/BackupKeySavedSheet.h"
#include "Backup/UI/BackupSetupView.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "TempHome.h"

#include <QDir>
#include <QLabel>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. RunnerStandIn copies it to build the
// child's environment.
extern char** environ;

namespace {

// Starts from the editor's own template, so a test job has the id, folder and retention that a job
// set up by hand would get, and only the fields a test cares about are replaced.
BackupJob makeJob(const QString& name, const QString& source)
{
    BackupJob job = BackupJobEditor::newJobTemplate();
    job.name = name;
    job.sourcePath = source;
    job.remoteName = QStringLiteral("nas");
    job.providerID = QStringLiteral("sftp");
    return job;
}

// Creates missing parent folders first. It returns void because QVERIFY and QCOMPARE leave the
// function with a plain return, which would not compile in one that yields a value.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Everything the page drives, made for one test in its own HOME: the real
// stores, rclone service and monitor, and a scheduler whose service manager
// answers from memory (its units can be made to stay loaded).
struct Fixture {
    // Members are built in the order written and destroyed in reverse, and each uses those above
    // it: the defaults file lies in home, both stores use the defaults, and rclone uses both
    // stores. Reordering them would pass unbuilt objects along.
    TempHome home;
    os::UserDefaults defaults{home.file(QStringLiteral("defaults.json"))};
    BackupJobStore store{defaults};
    BackupConnectionStore connections{defaults};
    RcloneService rclone{store, connections};
    ScheduledRunMonitor monitor;
    // Shared, so the scheduler's callback holds its own reference to the flag, and atomic, so a
    // test may flip it while the callback is being run on another thread.
    std::shared_ptr<std::atomic<bool>> unitsStayLoaded = std::make_shared<std::atomic<bool>>(false);
    // Plays the service manager. Every command succeeds with exit code 0, and only "show" has
    // output. With the flag set, a unit still reports active and enabled after being told to stop,
    // which the scheduler must notice by asking and not from the exit code.
    BackupScheduler scheduler{[stuck = unitsStayLoaded](const QStringList& arguments) {
                                  if (arguments.value(0) == QLatin1String("show"))
                                      return *stuck ? BackupScheduler::CommandResult{0, QStringLiteral(
                                                                                         "ActiveState=active\n"
                                                                                         "UnitFileState=enabled")}
                                                    : BackupScheduler::CommandResult{
                                                          0, QStringLiteral("ActiveState=inactive\n"
                                                                            "UnitFileState=disabled")};
                                  return BackupScheduler::CommandResult{0, {}};
                              },
                              BackupScheduler::unitDirectory()};
    // Answers "readable" for any path, but through a future from the thread pool, so the result
    // still arrives asynchronously, as the monitor's interface requires.
    BackupAccessMonitor access{[](const QString&) {
        return QtConcurrent::run([] { return BackupAccessProbe::Result::readable(); });
    }};

    // The values are matched to the fields of Services by position, so this order must follow that
    // struct.
    BackupSetupView::Services services()
    {
        return {store, connections, rclone, monitor, scheduler, access, defaults};
    }
};

// A process that stands where a job's runner runs: its command line names
// the job's runner script, so the run lock it holds reads as live.
struct RunnerStandIn {
    // Zero means that no child was started; the destructor relies on this.
    pid_t pid = 0;
    // `scheduled`: started by its schedule, whose runs carry a mark in their
    // environment; otherwise a "run now" from the command line.
    explicit RunnerStandIn(const QUuid& jobID, bool scheduled = true)
    {
        // The id in lower case without braces is part of the file name, and the file name becomes
        // part of the command line by which the process is recognised.
        const QString script = QDir::temp().filePath(QStringLiteral("run-backup-%1.sh")
                                                          .arg(jobID.toString(QUuid::WithoutBraces).toLower()));
        // The script only has to stay alive while a test looks at it. The destructor normally ends
        // it long before the 60 seconds are over.
        writeFile(script, "sleep 60\n");
        const QByteArray path = script.toLocal8Bit();
        // posix_spawn takes pointers to non-const char, hence the casts. path has to stay alive
        // until the call has returned, because argv points into it.
        char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>(path.constData()), nullptr};
        // In a group of its own, detached from the test's output.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Points standard input, output and error at /dev/null. A child still holding the test's
        // output pipe could keep whoever reads that pipe waiting after the test has ended.
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Zero makes the child the leader of a new group whose id equals its pid. The destructor
        // can then signal bash and its sleep together without touching the test.
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<QByteArray> entries;
        for (char** e = environ; *e; ++e) {
            if (!QByteArray(*e).startsWith("QOR_BACKUP_SCHEDULED="))
                entries.emplace_back(*e);
        }
        if (scheduled)
            entries.emplace_back("QOR_BACKUP_SCHEDULED=1");
        // The pointers refer to the bytes held in entries, which must not change until the spawn
        // is done. The null pointer at the end is how the child's environment is terminated.
        std::vector<char*> envp;
        for (QByteArray& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn(&pid, "/bin/bash", &files, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        // Until the exec has happened, the child still shows this test's command line.
        const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(pid);
        // Tries up to 500 times with 10 ms between, so about five seconds at most. The lock is
        // written only afterwards, so whoever reads it finds a process whose command line already
        // names the script.
        for (int i = 0; i < 500; ++i) {
            QFile file(cmdline);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(QFileInfo(script).fileName().toUtf8()))
                break;
            QThread::msleep(10);
        }
        // The lock is a folder with a pid file in it, and the pid stands on its first line. It
        // names the child and not the test, so the lock counts as live only while the child runs.
        const QString lock = BackupScheduler::runLockPath(jobID);
        QDir().mkpath(lock);
        writeFile(lock + QStringLiteral("/pid"), QByteArray::number(pid) + "\n1700000000\nrunner\n");
    }
    // The test for a positive pid matters: kill() with 0 would hit the test's own group. The
    // negative pid addresses the child's whole group, and waitpid() collects the child so that no
    // zombie keeps the pid. The lock folder stays behind for the test to deal with.
    ~RunnerStandIn()
    {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The sheets are stood in for: these tests drive the page's own actions.
void quietSheets(BackupSetupView& page)
{
    // Has to run before a test triggers an action that opens a sheet. Tests that want to know what
    // would be presented replace single hooks again afterwards.
    page.presentEditor = [](BackupSetupView&, const BackupJob&) {};
    page.dismissEditor = [](BackupSetupView&) {};
    page.presentKeySaved = [](BackupSetupView&, const QString&) {};
    page.dismissKeySaved = [](BackupSetupView&) {};
}

QStringList visibleButtons(QWidget* widget)
{
    // Visibility is asked relative to the given widget, so this also works on pages that were
    // never shown.
    QStringList out;
    for (QORButton* b : widget->findChildren<QORButton*>())
        if (b->isVisibleTo(widget))
            out << b->text();
    return out;
}

// The texts of the labels a widget shows.
QStringList visibleTexts(QWidget* widget)
{
    QStringList out;
    for (QLabel* label : widget->findChildren<QLabel*>())
        if (label->isVisibleTo(widget))
            out << label->text();
    return out;
}

} // namespace

// Qt Test runs each private slot as a test of its own. No state is kept in the class; whatever a
// test needs sits in its local Fixture or TempHome.
class BackupSetupViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyPageAndNewJobTemplate();
    void cardsFollowTheStoreInPlace();
    void scheduledRunFromLockAndOutcomeFile();
    void commandLineRunIsNotCalledScheduled();
    void deletionFollowsTheCommandLineOrder();
    void deletionOutlivesThePage();
    void failedStoreWriteIsShown();
    void keySavedSheetsOneAfterAnother();
    void removalReportWithoutForeignJobsShowsNoAlert();
    void foreignOfferAsksThenLeavesThem();
    void catalogueEntryOpensThePage();
    void editorSheetOpensAndCloses();
};

// With no jobs stored the page shows only its empty state. Pressing its button must present a
// draft from the template, and cancelling must leave the store as empty as before.
void BackupSetupViewTests::emptyPageAndNewJobTemplate()
{
    Fixture f;
    BackupSetupView page(f.services());
    quietSheets(page);
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("emptyState"))->isVisibleTo(&page));
    QVERIFY(!page.findChild<QWidget*>(QStringLiteral("addAnother"))->isVisibleTo(&page));
    QVERIFY(page.findChildren<BackupJobCard*>().isEmpty());

    QList<BackupJob> presented;
    // Replaces the silent hook with one that keeps the draft, so the template can be examined
    // without opening the editor.
    page.presentEditor = [&presented](BackupSetupView&, const BackupJob& job) { presented << job; };
    for (QORButton* b : page.findChildren<QORButton*>())
        if (b->text() == QStringLiteral("Set up a backup"))
            b->click();
    // Exactly one: the loop clicks every button with that title, so a second button or a draft
    // presented twice would show up here.
    QCOMPARE(presented.size(), 1);
    const BackupJob& t = presented.first();
    QCOMPARE(t.remoteFolder, QStringLiteral("qor-workstation-backups"));
    QCOMPARE(t.versionRetentionDays, 90);
    // These optional fields must be unset and not just empty, since an unset value has a meaning
    // of its own, such as using the shared skip list.
    QVERIFY(!t.schedule && !t.encryption && !t.excludePatterns && !t.sourceVolumeID);
    QVERIFY(t.sourcePath.isEmpty() && !t.id.isNull());
    QCOMPARE(page.editing(), std::optional(t));
    page.cancelEditing();
    QVERIFY(!page.editing());
    QVERIFY(f.store.jobs().empty());
}

// Keeps hold of one card's pointer through an edit, a successful run and a failed run. The pointer
// must stay the same while the card's content follows the store.
void BackupSetupViewTests::cardsFollowTheStoreInPlace()
{
    Fixture f;
    BackupSetupView page(f.services());
    quietSheets(page);
    const BackupJob a = makeJob(QStringLiteral("Alpha"), f.home.file(QStringLiteral("a")));
    const BackupJob b = makeJob(QStringLiteral("Beta"), f.home.file(QStringLiteral("b")));
    // Opens an edit first, so that the check after saving proves that saveJob() closed it.
    page.startNewJob();
    // saveJob() returns the error text, if any, so an empty result means success.
    QVERIFY(!page.saveJob(a));
    QVERIFY(!page.editing());
    QVERIFY(!page.saveJob(b));
    // The cards appear only after the event loop has passed the store's change on to the page, so
    // their number is awaited and not compared at once.
    QTRY_COMPARE(page.findChildren<BackupJobCard*>().size(), 2);
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("addAnother"))->isVisibleTo(&page));
    QVERIFY(!page.findChild<QWidget*>(QStringLiteral("emptyState"))->isVisibleTo(&page));
    BackupJobCard* alpha = page.cardWidget(a.id);
    QVERIFY(alpha);
    QCOMPARE(alpha->currentLook().chip, QStringLiteral("Not run yet"));

    // An edit under the same id replaces the job and keeps its card.
    BackupJob renamed = a;
    // The copy keeps the id of Alpha, and the id decides: the store still holds 2 jobs afterwards
    // and not 3.
    renamed.name = QStringLiteral("Alpha 2");
    QVERIFY(!page.saveJob(renamed));
    QCOMPARE(f.store.jobs().size(), std::size_t(2));
    QTRY_COMPARE(alpha->currentLook().name, QStringLiteral("Alpha 2"));
    QCOMPARE(page.cardWidget(a.id), alpha);

    // Store changes reach the card without a new widget.
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.succeeded = true;
    outcome.countsRecorded = true;
    QVERIFY(f.store.recordOutcome(outcome, a.id));
    QTRY_COMPARE(alpha->currentLook().chip, QStringLiteral("Healthy"));
    QCOMPARE(page.cardWidget(a.id), alpha);

    // A run that left a file out: the card says which, in the failure's own words.
    const QString leftOut = ScheduledRunOutcome::caseTwinsReason(QStringLiteral("docs/Readme.txt"), false, QStringLiteral("1"));
    // The same outcome object is reused, so only the date, the result and the message differ from
    // the successful run recorded before.
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.succeeded = false;
    outcome.message = leftOut;
    QVERIFY(f.store.recordOutcome(outcome, a.id));
    QTRY_COMPARE(alpha->currentLook().chip, QStringLiteral("Failed"));
    QCOMPARE(alpha->currentLook().healthNotice, std::optional<QString>(leftOut));
    // Pictures are taken only when this variable names a folder; in an ordinary run the whole
    // block is skipped.
    const QString screens = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (!screens.isEmpty()) {
        for (const auto& [scheme, name] : {std::pair{QORColorScheme::dark, "dark"}, std::pair{QORColorScheme::light, "light"}}) {
            // Both the appearance state and the application palette are switched, because the page
            // is drawn from the two together. Events are processed before the grab so that layout
            // and repaint have happened.
            QORAppearanceState::instance().setOverride(scheme);
            qApp->setPalette(QORTheme::palette(scheme));
            page.resize(1100, 700);
            page.show();
            QCoreApplication::processEvents();
            QVERIFY(page.grab().save(screens + "/backup-left-out-" + name + ".png"));
        }
    }
}

// Goes through the two ways a scheduled run reaches the page from outside: the outcome file of a
// finished run, and the lock of one still in progress. Neither involves a call from the runner
// itself.
void BackupSetupViewTests::scheduledRunFromLockAndOutcomeFile()
{
    Fixture f;
    const BackupJob job = makeJob(QStringLiteral("Photos"), f.home.file(QStringLiteral("photos")));
    QVERIFY(f.store.save(job));
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // The record is in place before the page starts, so the monitor has to find it by itself. It
    // describes a run of 100 seconds that ended ten minutes ago.
    writeFile(BackupScheduler::outcomePath(job.id),
              QStringLiteral(R"({"jobID":"%1","startedAt":%2,"finishedAt":%3,"exitStatus":1,"watchdogKilled":false,)"
                             R"("reason":"The destination could not be reached."})")
                  .arg(job.id.toString(QUuid::WithoutBraces).toLower())
                  .arg(now - 700, 0, 'f', 0)
                  .arg(now - 600, 0, 'f', 0)
                  .toUtf8());

    BackupSetupView page(f.services());
    quietSheets(page);
    page.pageStart();
    // The monitor imported the outcome file: the card shows the failure.
    QTRY_COMPARE(page.cardWidget(job.id)->currentLook().chip, QStringLiteral("Failed"));
    QCOMPARE(page.cardWidget(job.id)->currentLook().healthNotice,
             QStringLiteral("The destination could not be reached."));
    QVERIFY(f.monitor.isStarted());

    RunnerStandIn runner(job.id);
    // Polls directly, so the test does not have to wait for the monitor's own next turn.
    f.monitor.poll(f.store);
    BackupJobCard* card = page.cardWidget(job.id);
    QTRY_VERIFY(card->currentLook().running);
    // Besides the finished card, the inputs the page builds for it are examined, since they show
    // how the run was classified.
    const BackupJobCard::Inputs in = page.card(job);
    QVERIFY(in.isRunning && in.isScheduledRun);
    QCOMPARE(in.lastActivityAt, f.monitor.lastActivityAt());
    QCOMPARE(card->currentLook().buttons, BackupJobCard::Look::Buttons::onSchedule);
    QVERIFY(!visibleButtons(card).contains(QStringLiteral("Pause")));
    // No handler is passed while the job runs, so a disk cannot be approved in the middle of a
    // backup.
    QVERIFY(!in.onApproveDisk);
    // The last run's failure stays shown under the live progress.
    QCOMPARE(card->currentLook().healthNotice, QStringLiteral("The destination could not be reached."));
}

// A "run now" from the command line runs outside the window but not on its
// schedule: the card says so, and offers no pause it could not keep.
void BackupSetupViewTests::commandLineRunIsNotCalledScheduled()
{
    Fixture f;
    const BackupJob job = makeJob(QStringLiteral("Photos"), f.home.file(QStringLiteral("photos")));
    QVERIFY(f.store.save(job));
    BackupSetupView page(f.services());
    quietSheets(page);
    page.pageStart();
    RunnerStandIn runner(job.id, false);
    f.monitor.poll(f.store);
    BackupJobCard* card = page.cardWidget(job.id);
    QTRY_VERIFY(card->currentLook().running);
    const BackupJobCard::Inputs in = page.card(job);
    QVERIFY(in.isRunning && !in.isScheduledRun && in.isCommandLineRun);
    QCOMPARE(card->currentLook().buttons, BackupJobCard::Look::Buttons::commandLine);
    const QStringList shown = visibleTexts(card);
    // On failure the message lists all visible texts joined by bars, which shows what the card
    // said instead.
    QVERIFY2(shown.contains(QStringLiteral("Running from the command line")), qPrintable(shown.join(u'|')));
    QVERIFY(!shown.contains(QStringLiteral("Running on its schedule")));
    QVERIFY(!visibleButtons(card).contains(QStringLiteral("Pause")));
}

// Tries the same deletion three times under different conditions. A running backup stops it first,
// then a schedule that will not unload, and only the third attempt may remove the job. After each
// refusal the job must still be in the store.
void BackupSetupViewTests::deletionFollowsTheCommandLineOrder()
{
    Fixture f;
    BackupSetupView page(f.services());
    quietSheets(page);
    const BackupJob job = makeJob(QStringLiteral("Work"), f.home.file(QStringLiteral("work")));
    QVERIFY(!page.saveJob(job));

    // While its runner holds the lock, the job is not deleted.
    {
        RunnerStandIn runner(job.id);
        // Opened so that the last check of this block can show that the deletion closes the editor
        // even when it is then refused.
        page.editJob(job);
        page.deleteJob(job);
        QTRY_VERIFY(page.runError().has_value());
        QVERIFY(page.runError()->contains(QStringLiteral("is backing up right now")));
        QVERIFY(f.store.job(job.id));
        QVERIFY(!page.editing());
    }
    QDir(BackupScheduler::runLockPath(job.id)).removeRecursively();

    // Its schedule would not unload: the job is kept, and the report says why.
    writeFile(BackupScheduler::servicePath(job.id), "[Service]\n");
    writeFile(BackupScheduler::timerPath(job.id), "[Timer]\n");
    *f.unitsStayLoaded = true;
    QSignalSpy errors(&page, &BackupSetupView::runErrorChanged);
    page.deleteJob(job);
    // The error from the first attempt may still be set, so waiting for any error would pass too
    // early. The start of the text tells the new one apart.
    QTRY_VERIFY(page.runError() && page.runError()->startsWith(QStringLiteral("The schedule could not be removed")));
    QVERIFY(f.store.job(job.id));
    // A refused removal also produces a report whose leftovers name what is still there, so the
    // user sees more than the one-line error.
    QVERIFY(page.foreignRemoval().report().has_value());
    QVERIFY(!page.foreignRemoval().report()->leftovers().empty());

    // Once it unloads, the job goes with its units and rule files.
    *f.unitsStayLoaded = false;
    // The unit files from the failed attempt are still on disk, and the same call now finishes the
    // work because the service manager reports them as inactive.
    page.deleteJob(job);
    QTRY_VERIFY(!f.store.job(job.id));
    QVERIFY(!QFile::exists(BackupScheduler::servicePath(job.id)));
    QVERIFY(!QFile::exists(BackupScheduler::timerPath(job.id)));
    QTRY_VERIFY(!page.cardWidget(job.id));
    // A second store on the same defaults shows that the removal was written there and did not
    // only change the first store's memory.
    BackupJobStore reread(f.defaults);
    QVERIFY(reread.jobs().empty());
}

// The shell deletes a page on a switch: a deletion under way goes on to its
// end, the job gone with its units, and its run lock is let go.
void BackupSetupViewTests::deletionOutlivesThePage()
{
    // The Fixture stays alive for the whole test while the page lives in the inner block only. The
    // deletion therefore loses its page but not the stores and scheduler it works on.
    Fixture f;
    const BackupJob job = makeJob(QStringLiteral("Work"), f.home.file(QStringLiteral("work")));
    writeFile(BackupScheduler::servicePath(job.id), "[Service]\n");
    writeFile(BackupScheduler::timerPath(job.id), "[Timer]\n");
    {
        // The page is destroyed at the closing brace, directly after deleteJob() and before the
        // event loop has had a chance to run.
        auto page = std::make_unique<BackupSetupView>(f.services());
        quietSheets(*page);
        QVERIFY(!page->saveJob(job));
        page->deleteJob(job);
    }
    // The wait runs the event loop, which lets steps queued for the main thread happen without the
    // page. The limit is 30 seconds because the default of five may be short on a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!f.store.job(job.id), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(BackupScheduler::runLockPath(job.id)), 30000);
    QVERIFY(!QFile::exists(BackupScheduler::servicePath(job.id)));
    QVERIFY(!QFile::exists(BackupScheduler::timerPath(job.id)));
    // Nothing holds the job now: a run of it could start.
    QVERIFY(!BackupScheduler::liveRunLock(job.id));
}

void BackupSetupViewTests::failedStoreWriteIsShown()
{
    Fixture f;
    // A defaults file whose folder is a plain file can never be written.
    writeFile(f.home.file(QStringLiteral("blocker")), "x");
    // The path uses the plain file "blocker" as if it were a folder, so creating the defaults file
    // fails whatever the user's rights are, even for root.
    os::UserDefaults broken(f.home.file(QStringLiteral("blocker/defaults.json")));
    BackupJobStore store(broken);
    // Only the job store and the defaults are swapped for the failing ones; the other services
    // come from the fixture and keep working.
    BackupSetupView page({store, f.connections, f.rclone, f.monitor, f.scheduler, f.access, broken});
    quietSheets(page);
    const BackupJob job = makeJob(QStringLiteral("Notes"), f.home.file(QStringLiteral("notes")));
    page.editJob(job);
    const auto failure = page.saveJob(job);
    QVERIFY(failure.has_value());
    // The failure is reported twice with the same text: returned to the editor that called
    // saveJob(), and kept as the page's own error for the banner.
    QCOMPARE(page.runError(), failure);
    QVERIFY(page.editing()); // the editor stays open: nothing looks saved
    QVERIFY(page.runError()->startsWith(QStringLiteral("The change to \u201CNotes\u201D could not be written")));
    auto* banner = page.findChild<QWidget*>(QStringLiteral("errorBanner"));
    QVERIFY(banner->isVisibleTo(&page));
    QCOMPARE(page.findChild<QORLabel*>(QStringLiteral("errorText"))->text(), *page.runError());
}

// Two keys wait for confirmation, and the page must ask for them one at a time, in the order they
// were remembered.
void BackupSetupViewTests::keySavedSheetsOneAfterAnother()
{
    Fixture f;
    // Uses the same defaults as the page, so names remembered here are found by the page, and
    // names confirmed there are gone from here.
    BackupKeyReminder reminder(f.defaults);
    QVERIFY(reminder.remember(QStringLiteral("Family key")));
    QVERIFY(reminder.remember(QStringLiteral("Work key")));
    BackupSetupView page(f.services());
    quietSheets(page);
    QStringList shown;
    page.presentKeySaved = [&shown](BackupSetupView&, const QString& name) { shown << name; };
    page.show();
    QTRY_COMPARE(shown, QStringList{QStringLiteral("Family key")});
    page.confirmKeySaved(QStringLiteral("Family key"));
    // Confirming clears the current key at once, and the next sheet follows only through the event
    // loop. The gap lets the first sheet close before the second one opens.
    QVERIFY(!page.keyToConfirm());
    QTRY_COMPARE(shown, QStringList({QStringLiteral("Family key"), QStringLiteral("Work key")}));
    page.confirmKeySaved(QStringLiteral("Work key"));
    // There is no event to wait for when nothing should happen, so the loop runs for 50 ms to give
    // a wrongly repeated sheet the time to appear.
    QTest::qWait(50);
    QVERIFY(!page.keyToConfirm());
    QVERIFY(reminder.names().isEmpty());
}

// A removal report that involves no foreign jobs is shown as a card on the page. It must not raise
// the question about removing other jobs, and dismissing it hides the card again.
void BackupSetupViewTests::removalReportWithoutForeignJobsShowsNoAlert()
{
    Fixture f;
    BackupSetupView page(f.services());
    quietSheets(page);
    BackupScheduler::RemovalReport report;
    report.entries.push_back({QStringLiteral("org.corvane.Corvane.backup.x"), true, true, std::nullopt});
    page.takeRemovalReport(report);
    QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("removalReportCard"))->isVisibleTo(&page));
    QVERIFY(!page.foreignRemoval().isOffering());
    QCOMPARE(page.findChild<QORLabel*>(QStringLiteral("reportHeadline"))->text(), QStringLiteral("Removed"));
    // The question is a QMessageBox child of the page, so finding none proves that it was not
    // raised.
    QVERIFY(!page.findChild<QMessageBox*>());
    page.dismissRemovalReport();
    QTRY_VERIFY(!page.findChild<QWidget*>(QStringLiteral("removalReportCard"))->isVisibleTo(&page));
}

// Offers two jobs that the page did not create, answers "Leave them" and checks what follows:
// nothing is pending, their connection is still watched, and the report names both.
void BackupSetupViewTests::foreignOfferAsksThenLeavesThem()
{
    Fixture f;
    BackupSetupView page(f.services());
    quietSheets(page);
    page.show();
    // The unit path does not exist, so no real unit is involved. Both jobs use the remote "nas",
    // the name looked for among the watched remotes at the end.
    auto foreign = [](const QString& label) {
        ForeignScheduledJob job;
        job.label = label;
        job.unitPath = QStringLiteral("/nonexistent/%1.service").arg(label);
        job.remoteNames = {QStringLiteral("nas")};
        return job;
    };
    int editorClosings = 0;
    // Counts how often the editor is closed over the whole test, both by the offer and by the
    // later cancel.
    page.dismissEditor = [&editorClosings](BackupSetupView&) { ++editorClosings; };

    // The question is raised over the page; leaving the jobs keeps them watched.
    page.editJob(makeJob(QStringLiteral("Work"), f.home.file(QStringLiteral("w"))));
    page.foreignRemoval().offer({foreign(QStringLiteral("a")), foreign(QStringLiteral("b"))},
                                QStringLiteral("\u201CWork\u201D"));
    QMessageBox* box = nullptr;
    // The assignment inside the condition is deliberate: each retry searches again and keeps the
    // box once it exists. The doubled parentheses mark it as intended for the compiler.
    QTRY_VERIFY((box = page.findChild<QMessageBox*>(QStringLiteral("foreignJobRemovalAlert"))));
    QCOMPARE(box->text(), QStringLiteral("Also remove 2 other scheduled jobs using this connection?"));
    QAbstractButton* leave = nullptr;
    // Looks the button up by its text, since its position in the box can depend on the platform's
    // button order.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Leave them"))
            leave = b;
    QVERIFY(leave);
    leave->click();
    QTRY_VERIFY(!page.foreignRemoval().isOffering());
    QVERIFY(page.foreignRemoval().pending().empty());
    // Leaving the jobs in place means that they can still run against this connection, so the
    // scheduler has to keep watching it.
    QVERIFY(f.scheduler.watchedRemoteNames().contains(QStringLiteral("nas")));
    QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("removalReportCard"))->isVisibleTo(&page));
    QCOMPARE(page.findChild<QORLabel*>(QStringLiteral("reportLines"))->text(),
             QStringLiteral("Left in place, still scheduled: a, b."));
    // The editor opened before the question is still the page's to close. The count of 1 shows
    // that the two steps together closed it once and not twice.
    page.cancelEditing();
    QCOMPARE(editorClosings, 1);
}

void BackupSetupViewTests::catalogueEntryOpensThePage()
{
    TempHome home;
    // The shared defaults are reset after TempHome has been set up and before AppSettings takes
    // hold of them, so the settings do not start from what an earlier test left in memory.
    os::UserDefaults::resetStandard();
    AppSettings settings(os::UserDefaults::standard());
    CapabilityStateStore store;
    const auto factories = CapabilityCatalogue::factories();
    // Backup is the last of the catalogue's slots.
    const CapabilityDescriptor backup = factories.last()(settings, store);
    QCOMPARE(backup.id, QStringLiteral("backup"));
    QCOMPARE(backup.title, QStringLiteral("Backup"));
    QCOMPARE(backup.systemImage, QStringLiteral("externaldrive.badge.icloud"));
    QCOMPARE(backup.category, CapabilityCategory::productivity);
    QVERIFY(backup.launchBehavior.isLazy());
    QCOMPARE(backup.destinations.size(), 1);
    QCOMPARE(backup.destinations.first().id, QStringLiteral("backup.setup"));
    QCOMPARE(backup.destinations.first().title, QStringLiteral("Set up"));
    QCOMPARE(backup.destinations.first().systemImage, QStringLiteral("externaldrive.badge.plus"));
    // makeView() returns a bare pointer without a parent, so the test takes ownership. The page is
    // declared last and is therefore destroyed before the settings and the store.
    std::unique_ptr<QWidget> page(backup.destinations.first().makeView());
    // qobject_cast gives null for any other class, so this shows that the entry builds the real
    // page and not a placeholder.
    QVERIFY(qobject_cast<BackupSetupView*>(page.get()));
}

// The one test here that keeps the page's own editor hooks, so that the real sheet is created,
// shown and closed again.
void BackupSetupViewTests::editorSheetOpensAndCloses()
{
    Fixture f;
    BackupSetupView page(f.services());
    page.show();
    page.startNewJob();
    // A QPointer turns null when its object is deleted. That makes the wait further down possible,
    // where a plain pointer would dangle.
    QPointer<BackupJobEditor> editor = page.findChild<BackupJobEditor*>();
    QVERIFY(editor);
    QTRY_VERIFY(editor->isVisible());
    QVERIFY(editor->isNew());
    QCOMPARE(editor->draft().remoteFolder, QStringLiteral("qor-workstation-backups"));
    // Closing it the way the user does (Escape) cancels the edit.
    editor->reject();
    QVERIFY(!page.editing());
    // The sheet is deleted later through the event loop, so the edit has already ended while the
    // widget may still exist for a moment.
    QTRY_VERIFY(!editor);
    QVERIFY(f.store.jobs().empty());
}

// Widgets need the application object that this main() creates. The moc file follows because the
// test class is declared in this .cpp.
QTEST_MAIN(BackupSetupViewTests)
#include "BackupSetupViewTests.moc"
