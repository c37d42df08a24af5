// The download queue: commands, one run at a time, sign-in routes and
// failure texts. Real downloads go through Debian's yt-dlp and a server on
// 127.0.0.1; sign-in walls and cookie errors, which cannot happen offline,
// come from a stand-in that prints what yt-dlp prints then.
#include "App/AppSettings.h"
#include "DownloadTestSupport.h"
#include "Downloads/Activity/ActivityEntriesModel.h"
#include "Downloads/Activity/DownloadActivitySection.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "OS/ShellQuote.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "TestDrives.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace DownloadTestSupport;
using Kind = DownloadItemState::Kind;

namespace {
// The line as it arrives on stderr, prefix included. Its apostrophe is the typographic one, so
// echoErr passes it through unchanged, and the text compared later must use the same character.
const QString kWallLine = QStringLiteral(
    "ERROR: [youtube] abc: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies for the "
    "authentication.");
// The same text without "ERROR: ". Failure messages quote yt-dlp's line in this form, after the
// advice and a blank line, so the two constants have to be edited together.
const QString kWallMessage = QStringLiteral(
    "[youtube] abc: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies for the "
    "authentication.");

// Builds one shell command that prints the line to stderr. It ends in a newline, so several
// results can be joined with each other and with further script text.
QString echoErr(const QString& line)
{
    // A shell cannot escape a quote inside single quotes, so each one closes the string, adds an
    // escaped quote and opens the string again: can't becomes 'can'\''t'. Nothing else in the line
    // is expanded by the shell.
    QString quoted = line;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("echo '") + quoted + QStringLiteral("' >&2\n");
}

// What Debian's yt-dlp prints when a browser's cookie database is missing.
QString traceback(const QString& exception)
{
    // The quoted TRACE marker makes the shell copy the block as it stands, braces, quotes and all.
    // The closing marker must stand alone at the start of a line, hence the newline after the
    // exception text. The snippet exits with 1 itself, so a case branch that uses it needs no exit
    // of its own.
    return QStringLiteral("cat >&2 <<'TRACE'\n"
                          "Traceback (most recent call last):\n"
                          "  File \"/usr/bin/yt-dlp\", line 8, in <module>\n"
                          "    sys.exit(main())\n"
                          "  File \"/usr/lib/python3/dist-packages/yt_dlp/cookies.py\", line 281, in "
                          "_extract_chrome_cookies\n"
                          "    raise FileNotFoundError(f'could not find {browser_name} cookies database in "
                          "\"{search_root}\"')\n")
        + exception + QStringLiteral("\nTRACE\nexit 1\n");
}

// The last line of a traceback, the one that carries the reason. This one names a cookie database;
// tracebackOnBrowserRouteMovesOn covers an exception that does not.
const QString kChromeMissing = QStringLiteral(
    "FileNotFoundError: could not find chrome cookies database in \"/home/me/.config/google-chrome\"");

// Ends a script with a plain successful run. The destination is in double quotes because the shell
// must fill in $folder; the progress lines need no expansion. Tests put a case or if block in
// front of it: a branch that exits never gets here, while a link or cookie value that matches
// nothing falls through to success.
const QString kSuccess = QStringLiteral("echo \"[download] Destination: $folder/Clip.mp4\"\n"
                                        "echo '[download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01'\n"
                                        "echo '[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s'\nexit 0\n");
} // namespace

// Qt Test runs the private slots in the order they are declared, on one object, with init and
// cleanup around each test and around each data row. A test that needs a script writes it first,
// then calls makeQueue, then enqueue: enqueue, item and finished dereference m_queue without a
// check.
class DownloadQueueTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Made once for the whole run, since the tests just serve these bytes and never change them.
    void initTestCase() { m_clip = makeClip(); }
    void init();
    void cleanup();

    void enqueueTrimsAndRunsOneAtATime();
    void cancelAndCancelAll();
    void batchesAndClearing();
    void retryResetsTheItem();
    void retryWithinTheGraceDropsTheOldRun();
    void invalidLinksFailAtOnce();
    void titleAndDestinationFollowTheOutput();
    void signInOffThenFixThenRoutesInOrder();
    void rememberedBrowserCookieFailure();
    void tracebackOnBrowserRouteMovesOn();
    void allRoutesFailGivesSignInAdvice();
    void failureTexts_data();
    void failureTexts();
    void playlistFailureAfterAnEntryIsNotRetried();
    void playlistEntryThatFillsTheDriveLeavesNothing();
    void missingYtDlpFailsTheItem();
    void playlistRowsChangeOneAtATime();

    void realDownloadCompletes();
    void realNotFoundFails();
    void realCancelLeavesNoProcess();
    void realPlaylistFollowsEntries();
    void realPlaylistWithAMissingVideo();
    void realPlaylistFolderNamesStayInside();
    void realDownloadOntoPluggedInDrives_data();
    void realDownloadOntoPluggedInDrives();
    void realMergeOntoADriveThatFillsUp_data();
    void realMergeOntoADriveThatFillsUp();
    void realTitleSayingNoSpaceIsNotAFullDrive();
    void realDamagedFramesStillConvert();

private:
    // Replaces m_queue and returns a reference to it. The fixture keeps ownership, so a second
    // call in the same test destroys the earlier queue and leaves older references dangling.
    // Without a browser list, no browser is there to borrow cookies from.
    QueueViewModel& makeQueue(bool signIn, QList<SignInBrowser> installed = {});
    // Adds a link with the default request and returns the id of the new item. A test that needs
    // playlist options calls the queue's own enqueue with its own callback instead.
    QUuid enqueue(const QString& link, std::optional<QUuid> batch = std::nullopt);
    // Returns a copy, so a test must call it again to see later changes. The id must still be in
    // the queue; checks for removed items ask queue.item() directly, which can come back empty.
    DownloadItem item(const QUuid& id) const { return *m_queue->item(id); }
    // True for completed, failed and cancelled alike, so waiting on it only says that the run is
    // over. Tests check the state itself afterwards.
    bool finished(const QUuid& id) const { return !item(id).state.isActive(); }
    // The script adds one entry each time it starts, such as cookies=none or cookies=chrome. The
    // number of entries therefore counts process starts, and their order shows which sign-in
    // routes were taken.
    QString log() const { return m_home->file("standin.log"); }

    // The home comes first because the defaults file lies inside it; the settings are built on the
    // defaults, and the queue on the settings. Members are destroyed in reverse order, so this
    // order has to stay.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<os::UserDefaults> m_defaults;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<QueueViewModel> m_queue;
    // Pages the queue asked to open, each with the browser it asked for. Recording them keeps a
    // test run from launching a real browser.
    QList<QPair<QUrl, std::optional<SignInBrowser>>> m_opened;
    QByteArray m_clip;
};

// Gives each test and each data row its own home, defaults file and settings, so a remembered
// browser or a changed download mode cannot reach the next one. The queue is left to makeQueue,
// because tests first store defaults or settings it should start with.
void DownloadQueueTests::init()
{
    m_home = std::make_unique<TempHome>();
    // The file lies inside the temporary home, so the user's own settings are neither read nor
    // changed.
    m_defaults = std::make_unique<os::UserDefaults>(m_home->file(".config/Corvane/defaults.json"));
    m_settings = std::make_unique<AppSettings>(*m_defaults);
    m_settings->setDownloadFolderPath(m_home->file("Downloads"));
    // The same test object serves every test, so this list would otherwise still hold the pages of
    // an earlier one.
    m_opened.clear();
}

void DownloadQueueTests::cleanup()
{
    // Users go before what they use: the queue holds on to the settings, the settings to the
    // defaults. The home goes last because the others keep files in it.
    m_queue.reset();
    m_settings.reset();
    m_defaults.reset();
    m_home.reset();
}

QueueViewModel& DownloadQueueTests::makeQueue(bool signIn, QList<SignInBrowser> installed)
{
    // This goes to the shared settings object rather than to the queue, so a test can read the
    // value back after applyFix has switched sign-in on.
    m_settings->setSafariCookiesEnabled(signIn);
    m_queue = std::make_unique<QueueViewModel>(*m_settings);
    // The list is captured by value, because the queue keeps the function after this call has
    // returned and the parameter is gone.
    m_queue->setInstalledBrowsers([installed] { return installed; });
    m_queue->setOpenURL([this](const QUrl& url, std::optional<SignInBrowser> b) { m_opened.append({url, b}); });
    return *m_queue;
}

QUuid DownloadQueueTests::enqueue(const QString& link, std::optional<QUuid> batch)
{
    // The callback may outlive this call. A QPointer turns null when the settings are destroyed,
    // so a late call would pass null to defaultRequest instead of a stale pointer.
    QPointer<AppSettings> settings(m_settings.get());
    m_queue->enqueue(link, [settings](const QUrl& url, const QString& folder) {
        return QueueViewModel::defaultRequest(url, folder, settings.data());
    }, batch);
    // Relies on new items being appended at the end. A blank link adds no item, so this would
    // return the id of another item or read from an empty list; the blank case therefore calls the
    // queue directly.
    return m_queue->items().last().id;
}

// ---- Commands ----

void DownloadQueueTests::enqueueTrimsAndRunsOneAtATime()
{
    // A link containing "slow" reports once and then holds the slot for half a second, long enough
    // to see the second item waiting. Afterwards it falls through to the same successful ending as
    // the other link.
    writeStandIn(log(), QStringLiteral("case \"$url\" in *slow*) echo started; sleep 0.5 ;; esac\n") + kSuccess);
    auto& queue = makeQueue(false);
    QSignalSpy changed(&queue, &QueueViewModel::itemsChanged);
    // An empty callback will do here, since whitespace alone is dropped before a request is
    // needed.
    queue.enqueue(QStringLiteral(" \n \t"), {});
    QVERIFY(queue.items().isEmpty());

    const QUuid first = enqueue(QStringLiteral("  https://videos.example/slow \n"));
    const QUuid second = enqueue(QStringLiteral("https://videos.example/two"));
    // Spaces and the newline around the link are cut off before it is stored.
    QCOMPARE(item(first).url, QStringLiteral("https://videos.example/slow"));
    // No event loop has run since enqueue, so this shows that the first item takes the free slot
    // within the call itself. A running item without a file name yet shows a placeholder title, a
    // queued one its trimmed link.
    QCOMPARE(item(first).state.kind, Kind::running);
    QCOMPARE(item(first).title, QStringLiteral("Downloading…"));
    QCOMPARE(item(second).state.kind, Kind::queued);
    QCOMPARE(item(second).title, QStringLiteral("https://videos.example/two"));
    QVERIFY(changed.count() > 0);

    QTRY_COMPARE(item(first).lastLine, std::optional<QString>("started"));
    QCOMPARE(item(second).state.kind, Kind::queued); // waits for the first to end
    // The item's state alone could mislead; a single log entry proves that no second process was
    // started.
    QCOMPARE(readLog(log()).size(), 1);
    // The second item runs after the first, so waiting for it covers both.
    QTRY_VERIFY_WITH_TIMEOUT(finished(second), 5000);
    QCOMPARE(item(first).state, DownloadItemState::completed());
    QCOMPARE(item(second).state, DownloadItemState::completed());
    // Taken from the script's last progress line, "100%", which replaced the earlier 50.0.
    QCOMPARE(item(first).progressPercent, 100.0);
    QCOMPARE(readLog(log()).size(), 2);
    QVERIFY(!queue.isRunning());
}

void DownloadQueueTests::cancelAndCancelAll()
{
    // The sleep is far longer than the timeouts below, so a run that ends within them ended
    // because it was cancelled.
    writeStandIn(log(), QStringLiteral("echo started\nsleep 20\n"));
    auto& queue = makeQueue(false);
    const QUuid a = enqueue(QStringLiteral("https://videos.example/a"));
    const QUuid b = enqueue(QStringLiteral("https://videos.example/b"));
    const QUuid c = enqueue(QStringLiteral("https://videos.example/c"));
    // Waiting for output makes sure there is a live process to cancel, not just an item marked as
    // running.
    QTRY_COMPARE(item(a).lastLine, std::optional<QString>("started"));

    queue.cancel(b); // a queued item: the running one is left alone
    QCOMPARE(item(b).state, DownloadItemState::cancelled());
    QCOMPARE(item(a).state.kind, Kind::running);

    queue.cancel(a); // cancelled at once; c starts only once a's process has ended
    QCOMPARE(item(a).state, DownloadItemState::cancelled());
    // The state changes at once, but the slot stays taken until the old process is gone. That is
    // why isRunning is still true and c has not moved.
    QCOMPARE(item(c).state.kind, Kind::queued);
    QVERIFY(queue.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(item(c).state.kind, Kind::running, 5000);
    QTRY_COMPARE(item(c).lastLine, std::optional<QString>("started"));
    QCOMPARE(item(a).state, DownloadItemState::cancelled()); // its non-zero exit leaves it cancelled

    const QUuid d = enqueue(QStringLiteral("https://videos.example/d"));
    const QUuid e = enqueue(QStringLiteral("https://videos.example/e"));
    // Covers both cases in one call: c has a process, while d and e are still waiting behind it.
    queue.cancelAll();
    for (const QUuid& id : {c, d, e})
        QCOMPARE(item(id).state, DownloadItemState::cancelled());
    // The items are cancelled at once, but c's process takes a moment to end.
    QTRY_VERIFY_WITH_TIMEOUT(!queue.isRunning(), 5000);
    // The two starts are a and c. Items b, d and e were cancelled while queued and never reached
    // the script.
    QCOMPARE(readLog(log()).size(), 2); // nothing else started
    queue.cancel(QUuid::createUuid()); // unknown ids do nothing
}

void DownloadQueueTests::batchesAndClearing()
{
    // The link chooses the ending: "fail" exits with 1, "hold" sleeps and so keeps the slot, and
    // everything else succeeds.
    writeStandIn(log(), QStringLiteral("case \"$url\" in *fail*) exit 1 ;; *hold*) sleep 20 ;; esac\n") + kSuccess);
    auto& queue = makeQueue(false);
    const QUuid b1 = queue.makeBatch();
    QCOMPARE(queue.batches().last().number, 1);
    queue.makeBatch();
    const QUuid b3 = queue.makeBatch();
    // The argument is the set of batches to keep. Here the second batch goes and b1 and b3 stay.
    queue.removeBatches({b1, b3});
    const QUuid b4 = queue.makeBatch();
    QCOMPARE(queue.batches().last().id, b4);
    QCOMPARE(queue.batches().last().number, 4); // highest existing (3) + 1

    // A start time is set once. After the removal the list is b1, b3, b4, so index 1 is b3.
    queue.markBatchStarted(b3);
    const QDateTime started = *queue.batches()[1].startedAt;
    // Moves the clock on by a few milliseconds; otherwise a second time stamp could equal the
    // first and the comparison would prove nothing.
    QTest::qWait(5);
    queue.markBatchStarted(b3);
    QCOMPARE(*queue.batches()[1].startedAt, started);

    const QUuid ok1 = enqueue(QStringLiteral("https://videos.example/ok"), b1);
    const QUuid bad1 = enqueue(QStringLiteral("https://videos.example/fail"), b1);
    const QUuid ok4 = enqueue(QStringLiteral("https://videos.example/ok4"), b4);
    const QUuid loose = enqueue(QStringLiteral("https://videos.example/loose"));
    QVERIFY(queue.batches().first().startedAt.has_value()); // b1 started with its first item
    // This item was queued last and the queue runs in order, so once it has finished the three
    // before it have too.
    QTRY_VERIFY_WITH_TIMEOUT(finished(loose), 5000);
    QCOMPARE(item(bad1).state.kind, Kind::failed);
    // Leaves b1 with one running and one queued item, which the clearing below must not touch.
    const QUuid hold = enqueue(QStringLiteral("https://videos.example/hold"), b1);
    const QUuid waiting = enqueue(QStringLiteral("https://videos.example/ok3"), b1);
    QTRY_COMPARE(item(hold).state.kind, Kind::running);

    // Given a single id, clearFinished clears that batch. Here ok1 and bad1 go, completed and
    // failed alike.
    queue.clearFinished(b1); // finished items of b1 only
    QVERIFY(!queue.item(ok1) && !queue.item(bad1));
    QVERIFY(queue.item(hold) && queue.item(waiting) && queue.item(ok4) && queue.item(loose));

    // Given a set, clearFinished does the reverse and spares the batches named in it. The type is
    // written out so that this overload is the one called.
    queue.clearFinished(QSet<QUuid>{b1}); // every other batch and loose items
    QVERIFY(!queue.item(ok4) && !queue.item(loose));
    QVERIFY(queue.item(hold) && queue.item(waiting));
    QCOMPARE(queue.batches().size(), 3); // clearing leaves batches alone

    // Again the set to keep: only b1 stays, although b3 and b4 have no unfinished items in the
    // way.
    queue.removeBatches({b1});
    QCOMPARE(queue.batches().size(), 1);
    QCOMPARE(queue.batches().first().id, b1);
    // An empty set keeps nothing, so the last batch goes too, even though one of its items is
    // still running.
    queue.removeBatches({});
    QVERIFY(queue.batches().isEmpty());
    queue.makeBatch();
    // With no batch left there is no highest number to continue from, so counting starts at 1
    // again.
    QCOMPARE(queue.batches().first().number, 1);
    // Ends the sleeping "hold" run, so that cleanup does not meet a live process.
    queue.cancelAll();
    QTRY_VERIFY_WITH_TIMEOUT(!queue.isRunning(), 5000);
}

void DownloadQueueTests::retryResetsTheItem()
{
    // Leaves something in each field a retry has to deal with: a playlist, a percentage, a speed,
    // a time left and a last line. No entry was completed, so the whole item fails; in
    // playlistFailureAfterAnEntryIsNotRetried one saved entry is enough to make it completed.
    writeStandIn(log(), QStringLiteral("echo '[download] Downloading item 1 of 2'\n"
                                       "echo '[download]  40.0% of 1.00MiB at 1.00MiB/s ETA 00:01'\n"
                                       "echo 'ERROR: [generic] Private video'\nexit 1\n"));
    auto& queue = makeQueue(false);
    const QUuid id = enqueue(QStringLiteral("https://videos.example/p"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    // Kept for comparison, because the retry changes the item in the queue.
    const DownloadItem failed = item(id);
    QCOMPARE(failed.state.kind, Kind::failed);
    QCOMPARE(failed.progressPercent, 40.0);
    QVERIFY(failed.playlist);

    // The new script must be in place before the retry, which starts the process straight away
    // when the slot is free.
    writeStandIn(log(), kSuccess);
    queue.retry(id);
    QCOMPARE(item(id).state.kind, Kind::running);
    // Figures from the failed run must not show up as progress of the new one. The last line is
    // different: it stays until the new run prints something.
    QVERIFY(!item(id).progressPercent && !item(id).speed && !item(id).eta && !item(id).fix);
    QCOMPARE(item(id).lastLine, failed.lastLine);
    // A copy: item() returns a temporary, which a loop over its playlist would outlive.
    const DownloadItem retried = item(id);
    // The playlist and its entries are kept across a retry; only their states go back to waiting.
    for (const auto& entry : retried.playlist->entries)
        QCOMPARE(entry.state, PlaylistProgress::Entry::State::waiting);
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    QCOMPARE(item(id).state, DownloadItemState::completed());

    // Retrying a completed item does nothing.
    const DownloadItem done = item(id);
    // Comparing the whole item catches any field that changed, not just the state.
    queue.retry(id);
    QCOMPARE(item(id), done);
}

void DownloadQueueTests::retryWithinTheGraceDropsTheOldRun()
{
    // The first run ignores terminate and interrupt, so it lives on for the
    // whole grace and still talks; the second waits for the test's word.
    const QString marker = m_home->file("second-run");
    // The second run loops until this file exists, which gives the test time to look at the item
    // while it is still running.
    const QString go = m_home->file("go");
    // The marker tells the runs apart: it is absent the first time, so that run creates it and
    // enters the endless loop. The trap answers TERM and INT by printing a line and carrying on,
    // so those signals do not end it. The two paths are filled in before kSuccess is added.
    writeStandIn(log(), QStringLiteral("if [ ! -e '%1' ]; then\n"
                                       "  touch '%1'\n"
                                       "  echo '[download] Downloading playlist: Mix'\n"
                                       "  echo '[download] Downloading item 1 of 2'\n"
                                       "  trap 'echo \"ERROR: stale\"' TERM INT\n"
                                       "  echo first\n"
                                       "  while true; do sleep 0.1; done\n"
                                       "fi\n"
                                       "echo '[download] Downloading playlist: Mix'\n"
                                       "echo '[download] Downloading item 1 of 2'\n"
                                       "echo second\n"
                                       "while [ ! -e '%2' ]; do sleep 0.1; done\n")
                                .arg(marker, go)
                            + kSuccess);
    auto& queue = makeQueue(false);
    const QUuid id = enqueue(QStringLiteral("https://videos.example/mix"));
    // "first" is printed after the trap is set. Cancelling any earlier could end the process
    // before it is able to ignore the signal.
    QTRY_COMPARE_WITH_TIMEOUT(item(id).lastLine, std::optional<QString>("first"), 10000);
    queue.cancel(id);
    queue.retry(id); // within the old run's grace
    // Queued and not running, because the cancelled process still holds the slot.
    QCOMPARE(item(id).state.kind, Kind::queued);

    // The new run starts only once the old process has gone; nothing the old
    // run said or how it ended lands on the new one.
    QTRY_COMPARE_WITH_TIMEOUT(item(id).lastLine, std::optional<QString>("second"), 20000);
    QCOMPARE(item(id).state.kind, Kind::running);
    const DownloadItem rerun = item(id);
    QVERIFY(rerun.playlist);
    // Both runs report the same playlist, so an "ERROR: stale" taken for the new run would show as
    // a failed entry here.
    for (const auto& entry : rerun.playlist->entries)
        QVERIFY(entry.state != PlaylistProgress::Entry::State::failed);
    // Creates an empty file. The temporary QFile closes it at the end of the statement, and the
    // script's loop ends when it next looks.
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 10000);
    QCOMPARE(item(id).state, DownloadItemState::completed());
    // One start for the cancelled run and one for the retry.
    QCOMPARE(readLog(log()).size(), 2);
}

void DownloadQueueTests::invalidLinksFailAtOnce()
{
    writeStandIn(log(), kSuccess);
    auto& queue = makeQueue(false);
    const QUuid notLink = enqueue(QStringLiteral("not a link"));
    // Begins with dashes, so yt-dlp would take it for an option if it reached the command line as
    // it is.
    const QUuid option = enqueue(QStringLiteral("--exec=touch /tmp/owned"));
    // A well-formed URL, but not a web address; the scheme alone is reason enough to refuse it.
    const QUuid file = enqueue(QStringLiteral("file:///etc/passwd"));
    const QUuid good = enqueue(QStringLiteral("https://videos.example/ok"));
    // Checked without waiting: the refusal happens inside enqueue, before any process is involved.
    for (const QUuid& id : {notLink, option, file})
        QCOMPARE(item(id).state, DownloadItemState::failed(QStringLiteral("Invalid URL")));
    // The refused items do not hold up the queue, and the single log entry shows that none of them
    // reached the script.
    QTRY_COMPARE_WITH_TIMEOUT(item(good).state, DownloadItemState::completed(), 5000);
    QCOMPARE(readLog(log()).size(), 1);
    Q_UNUSED(queue);
}

void DownloadQueueTests::titleAndDestinationFollowTheOutput()
{
    // Two destinations and one progress line make it visible where each field comes from: the
    // title from the first destination, the destination line from the second, speed and time left
    // from the progress line, and the last line from the merger.
    writeStandIn(log(), QStringLiteral("echo '[info] abc: Downloading 1 format(s): 137+140'\n"
                                       "echo \"[download] Destination: $folder/Clip.f137.mp4\"\n"
                                       "echo '[download]  12.5% of 1.00MiB at 2.00MiB/s ETA 00:03'\n"
                                       "echo \"[download] Destination: $folder/Clip.f140.m4a\"\n"
                                       "echo '[Merger] Merging formats into \"Clip.mp4\"'\nexit 0\n"));
    makeQueue(false);
    const QUuid id = enqueue(QStringLiteral("https://videos.example/v"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    const DownloadItem done = item(id);
    // Just the final extension is cut, so Clip.f137.mp4 becomes Clip.f137 and the format tag
    // stays.
    QCOMPARE(done.title, QStringLiteral("Clip.f137"));              // the first file named, without extension
    QCOMPARE(done.destinationLine, QStringLiteral("Clip.f140.m4a")); // the latest destination
    QCOMPARE(done.speed, QStringLiteral("2.00MiB/s"));
    QCOMPARE(done.eta, QStringLiteral("00:03"));
    QCOMPARE(done.lastLine, QStringLiteral("[Merger] Merging formats into \"Clip.mp4\""));
}

// ---- Sign-in routes ----

void DownloadQueueTests::signInOffThenFixThenRoutesInOrder()
{
    // Each cookie source gets its own ending. Without cookies the site asks for a sign-in,
    // Chrome's cookie database is missing, and Firefox matches no branch and so succeeds. The
    // chrome branch has no exit because the traceback snippet brings one.
    writeStandIn(log(), QStringLiteral("case \"$cookies\" in\n  none) ") + echoErr(kWallLine)
                            + QStringLiteral("exit 1 ;;\n  chrome)\n") + traceback(kChromeMissing)
                            + QStringLiteral(" ;;\nesac\n") + kSuccess);
    auto& queue = makeQueue(false, {SignInBrowser::chrome, SignInBrowser::firefox});

    // Off: one attempt without cookies, then the advice to switch sign-in on.
    const QUuid id = enqueue(QStringLiteral("https://www.youtube.com/watch?v=abc"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    // Chrome and Firefox are both installed, yet with sign-in off neither is tried.
    QCOMPARE(readLog(log()), QStringList{"cookies=none"});
    // The advice names all supported browsers, not just the two installed ones, and yt-dlp's own
    // line follows after a blank line.
    QCOMPARE(item(id).state,
             DownloadItemState::failed(
                 QStringLiteral("This site wants a signed-in visitor for this video. Press “Use my browser sign-in” "
                                "and the app will borrow the sign-in you already have in Chrome, Safari, Edge, Brave "
                                "or Firefox.\n\n")
                 + kWallMessage));
    QCOMPARE(item(id).fix, DownloadFix::enableBrowserSignIn());
    QVERIFY(!queue.signInProgress(id));

    // The fix switches sign-in on (stored) and retries: no cookies, Chrome, Firefox.
    queue.applyFix(id);
    QVERIFY(m_settings->safariCookiesEnabled());
    // Read from the defaults as well, to show that the choice was stored and not just changed in
    // memory.
    QCOMPARE(m_defaults->boolValue("safariCookiesEnabled"), true);
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 10000);
    QCOMPARE(item(id).state, DownloadItemState::completed());
    // The first entry is the run before the fix. The other three belong to the retry, which begins
    // without cookies and goes on through the browsers in the order installed.
    QCOMPARE(readLog(log()), (QStringList{"cookies=none", "cookies=none", "cookies=chrome", "cookies=firefox"}));
    // The browser that led to success is remembered, not the first one tried.
    QCOMPARE(m_defaults->string("rememberedSignInBrowser"), QStringLiteral("firefox"));
    QVERIFY(!queue.signInProgress(id));

    // The next new item borrows the remembered browser first.
    const QUuid next = enqueue(QStringLiteral("https://www.youtube.com/watch?v=def"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(next), 5000);
    QCOMPARE(item(next).state, DownloadItemState::completed());
    // This item has a different link, so the remembered browser is used for new items in general
    // and not just for the one that found it.
    QCOMPARE(readLog(log()).last(), QStringLiteral("cookies=firefox"));
}

void DownloadQueueTests::rememberedBrowserCookieFailure()
{
    // Chrome's cookies cannot be decrypted, while a run without cookies works. The failure is on
    // the browser's side, not a demand by the site.
    writeStandIn(log(), QStringLiteral("if [ \"$cookies\" = chrome ]; then\n")
                            + echoErr(QStringLiteral("ERROR: Failed to decrypt cookie (AES-GCM) because the MAC "
                                                     "check failed. Possibly the key is wrong?"))
                            + QStringLiteral("exit 1\nfi\n") + kSuccess);
    // Stored before the queue is made, as it would be when the app starts with a browser
    // remembered from an earlier session.
    m_defaults->set("rememberedSignInBrowser", QStringLiteral("chrome"));
    makeQueue(true, {SignInBrowser::chrome});
    const QUuid id = enqueue(QStringLiteral("https://videos.example/v"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    QCOMPARE(item(id).state, DownloadItemState::completed());
    // A remembered browser changes the order: it comes first, and the attempt without cookies
    // follows.
    QCOMPARE(readLog(log()), (QStringList{"cookies=chrome", "cookies=none"}));
    QVERIFY(!m_defaults->contains("rememberedSignInBrowser")); // removed; the success borrowed no browser
}

void DownloadQueueTests::tracebackOnBrowserRouteMovesOn()
{
    // Debian's yt-dlp cannot read Safari's cookies here and ends with a bare
    // traceback that names no cookie store: still a sign-in failure.
    writeStandIn(log(), QStringLiteral("case \"$cookies\" in\n  none) ") + echoErr(kWallLine)
                            + QStringLiteral("exit 1 ;;\n  safari)\n")
                            + traceback(QStringLiteral("ValueError: unsupported platform: linux"))
                            + QStringLiteral(" ;;\nesac\n") + kSuccess);
    m_defaults->set("rememberedSignInBrowser", QStringLiteral("safari"));
    // Brave is listed first, so the order seen below comes from the remembered browser and not
    // from this list.
    makeQueue(true, {SignInBrowser::brave, SignInBrowser::safari});
    const QUuid id = enqueue(QStringLiteral("https://videos.example/v"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    // Safari goes first as the remembered one, then no cookies, then the rest of the list. Safari
    // is not tried a second time although it is installed.
    QCOMPARE(readLog(log()), (QStringList{"cookies=safari", "cookies=none", "cookies=brave"}));
    QCOMPARE(item(id).state, DownloadItemState::completed());
    // The success through Brave replaces the remembered Safari.
    QCOMPARE(m_defaults->string("rememberedSignInBrowser"), QStringLiteral("brave"));
}

void DownloadQueueTests::allRoutesFailGivesSignInAdvice()
{
    // Fails the same way whatever the cookies, so the queue runs out of routes.
    writeStandIn(log(), echoErr(kWallLine) + QStringLiteral("exit 1\n"));
    auto& queue = makeQueue(true, {SignInBrowser::chrome});
    const QUuid id = enqueue(QStringLiteral("https://www.videos.example/v/1"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    QCOMPARE(readLog(log()), (QStringList{"cookies=none", "cookies=chrome"}));
    // With sign-in already on, the advice names the site and the installed browser instead of
    // offering to switch sign-in on.
    QCOMPARE(item(id).state,
             DownloadItemState::failed(QStringLiteral("This site wants a signed-in visitor, and none of your browsers "
                                                      "is signed in to it. Sign in to videos.example in Chrome, then "
                                                      "press Retry.\n\n")
                                       + kWallMessage));
    // The button carries the name of the browser, so its title depends on which one is installed.
    QCOMPARE(item(id).fix->title(), QStringLiteral("Open Chrome"));

    queue.applyFix(id); // opens the site in Chrome; the item stays failed
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().first, QUrl("https://www.videos.example/"));
    QCOMPARE(m_opened.first().second, std::optional<SignInBrowser>(SignInBrowser::chrome));
    QCOMPARE(item(id).state.kind, Kind::failed);
    // Opening the page starts no run: the log still holds the two entries from before.
    QCOMPARE(readLog(log()).size(), 2);

    // A retry forgets the tried routes and starts from the first again.
    queue.retry(id);
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    // The second half repeats the first. Without forgetting the tried routes, a retry after
    // signing in would have nothing left to try.
    QCOMPARE(readLog(log()), (QStringList{"cookies=none", "cookies=chrome", "cookies=none", "cookies=chrome"}));
}

// Each row pairs a script with the exact message the failed item must show. Sign-in is off and
// none of these errors asks for one, so each script runs once.
void DownloadQueueTests::failureTexts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("state");
    // With no error line to quote, the exit code is the one thing left to report.
    QTest::newRow("no error line") << "echo 'some output'\nexit 1\n" << "yt-dlp exited with code 1";
    // An "ERROR:" with nothing but blanks after it counts as no error line. The exit code differs
    // from the row above, which shows that the real code is reported.
    QTest::newRow("empty error line") << "echo 'ERROR:   '\nexit 2\n" << "yt-dlp exited with code 2";
    // The warning is passed over. A recognised error gets an explaining paragraph first, then
    // yt-dlp's line without its prefix.
    QTest::newRow("private video")
        << echoErr("WARNING: something first") + echoErr("ERROR: [youtube] abc: Private video") + "exit 1\n"
        << "The video itself isn't available to download — it may be private, removed, or restricted in your region. "
           "Nothing is wrong with the app.\n\n[youtube] abc: Private video";
    // Of several errors the last one is shown, and the prefix is matched and removed in lower case
    // as well.
    QTest::newRow("last error line wins, any case")
        << echoErr("ERROR: first") + echoErr("error: second and last") + "exit 1\n" << "second and last";
    // The error and the 40 lines after it make 41, so the error is the one that drops out and the
    // message falls back to the exit code. With 39 lines it would still be found.
    QTest::newRow("only the last 40 lines are kept")
        << echoErr("ERROR: too far back") + "for i in $(seq 1 40); do echo \"line $i\"; done\nexit 1\n"
        << "yt-dlp exited with code 1";
    // The last line of the traceback becomes the message; the stack above it is left out.
    QTest::newRow("traceback without an error line")
        << traceback("OSError: disk full") << "OSError: disk full";
}

void DownloadQueueTests::failureTexts()
{
    QFETCH(QString, script);
    QFETCH(QString, state);
    writeStandIn(log(), script);
    makeQueue(false);
    const QUuid id = enqueue(QStringLiteral("https://videos.example/v"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    // Compared before the kind, so that a failing row prints the text it got.
    QCOMPARE(item(id).state.message, state);
    QCOMPARE(item(id).state.kind, Kind::failed);
    // None of these failures offers a button, since there is nothing the app could do about them.
    QVERIFY(!item(id).fix);
}

void DownloadQueueTests::playlistFailureAfterAnEntryIsNotRetried()
{
    // The error is one that would normally send the item on to the next sign-in route. By then the
    // first entry is saved, though, and a new run would start the whole list again.
    writeStandIn(log(), QStringLiteral("echo '[download] Downloading playlist: Mix'\n"
                                       "echo '[download] Downloading item 1 of 3'\n"
                                       "echo \"[download] Destination: $folder/Mix/First.mp4\"\n"
                                       "echo '[download] 100.0% of 1.00MiB at 1.00MiB/s ETA 00:00'\n"
                                       "echo '[download] Downloading item 2 of 3'\n")
                            + echoErr(QStringLiteral("ERROR: [youtube] b: Sign in to confirm your age"))
                            + QStringLiteral("exit 1\n"));
    // Sign-in is on and a browser is available, so the single run below is a decision and not a
    // lack of routes.
    makeQueue(true, {SignInBrowser::chrome});
    const QUuid id = enqueue(QStringLiteral("https://videos.example/list"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    QCOMPARE(readLog(log()).size(), 1);
    // The saved entry is kept and reported; the failed one carries its reason.
    const DownloadItem done = item(id);
    // One saved entry is enough for the item to count as completed, despite the exit code of 1.
    QCOMPARE(done.state, DownloadItemState::completed());
    QVERIFY(!done.fix);
    QVERIFY(done.playlist);
    QCOMPARE(done.playlist->title, QStringLiteral("Mix"));
    using State = PlaylistProgress::Entry::State;
    QCOMPARE(done.playlist->entries.size(), 3);
    QCOMPARE(done.playlist->entries[0].state, State::done);
    QCOMPARE(done.playlist->entries[0].title, QStringLiteral("First"));
    // The error is charged to the entry announced last before it, here item 2, with the prefix
    // removed.
    QCOMPARE(done.playlist->entries[1].state, State::failed);
    QCOMPARE(done.playlist->entries[1].error, QStringLiteral("[youtube] b: Sign in to confirm your age"));
    // Never announced, so it has no result of its own. Once the run is over it counts as failed
    // instead of waiting for ever.
    QCOMPARE(done.playlist->entries[2].state, State::failed);
}

// yt-dlp goes on after an entry whose merge filled the drive: that entry's
// parts and cut-short working file go once the run ends, the entries saved
// before and after it stay, and its reason reads as a sentence.
void DownloadQueueTests::playlistEntryThatFillsTheDriveLeavesNothing()
{
    // Plays through three entries and creates their files. First is merged whole. Second leaves
    // two parts and a cut-short .temp file, then reports the full drive. Third needs no merge and
    // is written whole. The exit code is 1, as for any run with a failed entry.
    writeStandIn(log(), QStringLiteral(
        "mkdir -p \"$folder/Mix\"\n"
        "echo '[download] Downloading playlist: Mix'\n"
        "echo '[download] Downloading item 1 of 3'\n"
        "echo '[info] a: Downloading 1 format(s): 1+2'\n"
        "echo \"[Merger] Merging formats into \\\"$folder/Mix/First.mp4\\\"\"; echo whole > \"$folder/Mix/First.mp4\"\n"
        "echo '[download] Downloading item 2 of 3'\n"
        "echo '[info] b: Downloading 1 format(s): 1+2'\n"
        "for f in Second.f1.mp4 Second.f2.m4a; do echo \"[download] Destination: $folder/Mix/$f\"; echo part > \"$folder/Mix/$f\"; done\n"
        "echo \"[Merger] Merging formats into \\\"$folder/Mix/Second.mp4\\\"\"; echo cut > \"$folder/Mix/Second.temp.mp4\"\n"
        "echo \"ERROR: Postprocessing: Error writing trailer of file:$folder/Mix/Second.temp.mp4: No space left on device\" >&2\n"
        "echo '[download] Downloading item 3 of 3'\n"
        "echo '[info] c: Downloading 1 format(s): 1'\n"
        "echo \"[download] Destination: $folder/Mix/Third.mp4\"; echo whole > \"$folder/Mix/Third.mp4\"\n"
        "exit 1\n"));
    makeQueue(false);
    const QUuid id = enqueue(QStringLiteral("https://videos.example/list"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 5000);
    const DownloadItem done = item(id);
    QCOMPARE(done.state, DownloadItemState::completed());
    QVERIFY(done.playlist);
    QCOMPARE(done.playlist->entries.size(), 3);
    QCOMPARE(done.playlist->entries[1].state, PlaylistProgress::Entry::State::failed);
    // yt-dlp's long line with the file path is replaced by the plain sentence, in contrast to
    // other entry errors, which keep their text.
    QCOMPARE(done.playlist->entries[1].error, QStringLiteral("The drive is full."));
    const QString mix = m_home->file(QStringLiteral("Downloads/Mix"));
    // Three files of Second have to go: Second.f1.mp4, Second.f2.m4a and Second.temp.mp4. Hidden
    // files are listed too, so no leftover is overlooked, and the check is repeated because the
    // removal may still be under way when the item finishes.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(mix).entryList(QDir::Files | QDir::Hidden),
                              QStringList({QStringLiteral("First.mp4"), QStringLiteral("Third.mp4")}), 10000);
}

void DownloadQueueTests::playlistRowsChangeOneAtATime()
{
    // The stand-in reports an entry's progress, then waits at a gate file for
    // each next step, so the test sees every step apart.
    const QString gate1 = m_home->file("gate1"), gate2 = m_home->file("gate2");
    // The paths are quoted for the shell because they go into the script as bare words; a space in
    // one would otherwise break the test command.
    writeStandIn(log(), QStringLiteral("echo '[download] Downloading playlist: Mix'\n"
                                       "echo '[download] Downloading item 1 of 3'\n"
                                       "echo \"[download] Destination: $folder/Mix/First.mp4\"\n"
                                       "echo '[download]  40.0% of 1.00MiB at 1.00MiB/s ETA 00:01'\n"
                                       "while [ ! -e %1 ]; do sleep 0.05; done\n"
                                       "echo '[download]  60.0% of 1.00MiB at 1.00MiB/s ETA 00:01'\n"
                                       "while [ ! -e %2 ]; do sleep 0.05; done\n"
                                       "echo '[download] Downloading item 2 of 3'\n"
                                       "exit 0\n")
                            .arg(os::shellQuoted(gate1), os::shellQuoted(gate2)));
    auto& queue = makeQueue(false);
    const QUuid id = enqueue(QStringLiteral("https://videos.example/list"));
    // value(0) yields an empty entry while the list is still empty, so the condition can be polled
    // from the start without an index check.
    QTRY_VERIFY_WITH_TIMEOUT(item(id).playlist && item(id).playlist->entries.value(0).percent == 40.0, 10000);
    // A QPointer, because the queue owns the model and deletes it later; the end of the test
    // checks for exactly that.
    const QPointer<ActivityEntriesModel> rows = queue.playlistRows(id);
    QVERIFY(rows);
    // All three rows are there from the start, since "item 1 of 3" already gives the length of the
    // list.
    QCOMPARE(rows->rowCount(), 3);
    QCOMPARE(rows->entry(0).title, QStringLiteral("First"));
    QCOMPARE(rows->entry(0).detail, QStringLiteral("40%"));
    // Set up after the first progress report, so the counts below begin at zero and cover later
    // changes alone.
    QSignalSpy changed(rows.data(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(rows.data(), &QAbstractItemModel::modelReset);

    // One progress report: the running entry's row alone.
    QVERIFY(QFile(gate1).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(rows->entry(0).detail, QStringLiteral("60%"), 10000);
    // A single signal whose first and last row are both 0: the two waiting rows were not reported
    // as changed.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 0);
    QCOMPARE(changed[0][1].toModelIndex().row(), 0);

    // The next entry starting: the entry that ended and the one that began.
    QVERIFY(QFile(gate2).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 10000);
    // A reset would make a view drop its selection and scroll position, so changes must come row
    // by row even when the run ends.
    QCOMPARE(reset.size(), 0);
    QCOMPARE(rows->entry(0).state.kind, ActivityEntry::State::Kind::done);
    QCOMPARE(rows->entry(1).state.kind, ActivityEntry::State::Kind::done); // the run ended well
    QCOMPARE(rows->entry(2).state.kind, ActivityEntry::State::Kind::failed); // never started
    // The rows were updated piece by piece; they must match a list built afresh from the finished
    // playlist.
    QCOMPARE(rows->entries(), ActivityEntry::playlistEntries(*item(id).playlist));

    // Cleared with its item.
    queue.clearFinished(QSet<QUuid>{});
    // The pointer turns null when the model is deleted, which may need a turn of the event loop.
    QTRY_VERIFY(!rows);
}

void DownloadQueueTests::missingYtDlpFailsTheItem()
{
    // No yt-dlp can be found as long as this object lives. It needs a name: a temporary would be
    // gone again at the end of the statement.
    const NoToolsAnywhere noTools;
    auto& queue = makeQueue(true, {SignInBrowser::chrome});
    const QUuid a = enqueue(QStringLiteral("https://videos.example/a"));
    // The second item shows that a run which could not start still gives up its slot.
    const QUuid b = enqueue(QStringLiteral("https://videos.example/b"));
    // A run starts once the drive's names are known, which is found off the GUI thread.
    QTRY_VERIFY_WITH_TIMEOUT(item(a).state.message.startsWith("Missing dependency: yt-dlp."), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(item(b).state.kind, Kind::failed, 10000); // the slot was freed and the next one tried
    QVERIFY(!queue.isRunning());
    QVERIFY(queue.signInProgress(a)); // kept when the run could not start
}

// ---- Real downloads ----

void DownloadQueueTests::realDownloadCompletes()
{
    TestHttpServer server;
    // The address ends in a file name, so yt-dlp takes the title "clip" from it, and the saved
    // file is clip.mp4.
    server.route("/clip.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    makeQueue(false);
    const QUuid id = enqueue(server.url("/clip.mp4").toString());
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
    const DownloadItem done = item(id);
    // Checked this way so that a failure prints the item's message.
    QVERIFY2(done.state == DownloadItemState::completed(), qPrintable(done.state.message));
    QCOMPARE(done.title, QStringLiteral("clip"));
    QCOMPARE(done.destinationLine, QStringLiteral("clip.mp4"));
    QCOMPARE(done.progressPercent, 100.0);
    // A size check, so that an empty or cut-off file does not pass for a download.
    QVERIFY(QFileInfo(m_home->file("Downloads/clip.mp4")).size() > 1000);
    // The download worked without cookies, so there is no browser to remember.
    QVERIFY(!m_defaults->contains("rememberedSignInBrowser"));
}

void DownloadQueueTests::realNotFoundFails()
{
    // No route is set up, so the server answers any path with 404.
    TestHttpServer server;
    makeQueue(false);
    const QUuid id = enqueue(server.url("/missing.mp4").toString());
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
    const QString text = item(id).state.message;
    QCOMPARE(item(id).state.kind, Kind::failed);
    // The site answered 404: not a connection failure, and no bug-report
    // request. Nothing is known of the link, so it is not called a video.
    // The plain sentence comes first, yt-dlp's line after a blank line.
    QVERIFY2(text.startsWith(QStringLiteral("Nothing was found at this link — the page may have been removed or "
                                            "moved, or the address may be mistyped. Nothing is wrong with the "
                                            "app.\n\n[generic] ")),
             qPrintable(text));
    QVERIFY(text.contains("HTTP Error 404"));
    QVERIFY(!text.contains("ERROR:"));
    // yt-dlp can add a request to report the problem or to update itself. That is of no use to
    // someone who followed a dead link, so it must not reach the message.
    QVERIFY2(!text.contains("report this issue") && !text.contains("yt-dlp -U"), qPrintable(text));
}

void DownloadQueueTests::realCancelLeavesNoProcess()
{
    TestHttpServer server;
    const QByteArray& clip = m_clip;
    TestHttpServer::Response slow = TestHttpServer::Response::ok(clip, "video/mp4");
    // Slow enough for the download to be still under way when it is cancelled.
    slow.bytesPerSecond = 2000;
    server.route("/slow.mp4", slow);
    server.route("/next.mp4", TestHttpServer::Response::ok(clip, "video/mp4"));
    auto& queue = makeQueue(false);
    const QString link = server.url("/slow.mp4").toString();
    const QUuid id = enqueue(link);
    const QUuid next = enqueue(server.url("/next.mp4").toString());
    // A percentage means that yt-dlp has started and is receiving data, so the cancel hits a
    // working process.
    QTRY_VERIFY_WITH_TIMEOUT(item(id).progressPercent.has_value(), 20000);
    // The process is found by the link on its command line. This first check shows that the search
    // works; without it the empty result later would prove nothing.
    QVERIFY(!processesMatching(link).isEmpty());
    queue.cancel(id);
    QCOMPARE(item(id).state, DownloadItemState::cancelled());
    QCOMPARE(item(next).state.kind, Kind::queued);
    // The next item leaves the queue only after the cancelled process has gone, so the search that
    // follows needs no waiting of its own.
    QTRY_VERIFY_WITH_TIMEOUT(item(next).state.kind != Kind::queued, 5000);
    QVERIFY(processesMatching(link).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(finished(next), 30000);
    QCOMPARE(item(next).state, DownloadItemState::completed());
    // Looked at again after the other download, in case a late exit report of the cancelled run
    // changed it.
    QCOMPARE(item(id).state, DownloadItemState::cancelled());
}

void DownloadQueueTests::realPlaylistFollowsEntries()
{
    TestHttpServer server;
    const QByteArray& clip = m_clip;
    server.route("/a.mp4", TestHttpServer::Response::ok(clip, "video/mp4"));
    server.route("/b.mp4", TestHttpServer::Response::ok(clip, "video/mp4"));
    server.route("/page.html", TestHttpServer::Response::ok(twoVideoPage("a.mp4", "b.mp4"), "text/html"));
    auto& queue = makeQueue(false);
    QPointer<AppSettings> settings(m_settings.get());
    // Calls the queue directly because the request needs playlist options. The titles passed along
    // fill the entries before yt-dlp has said anything.
    queue.enqueue(server.url("/page.html").toString(), [settings](const QUrl& url, const QString& folder) {
        DownloadRequest r = QueueViewModel::defaultRequest(url, folder, settings.data());
        r.playlistEnabled = true;
        r.playlistNumberingEnabled = true;
        return r;
    }, std::nullopt, PlaylistProgress(QString(), {QStringLiteral("Two Clips (1)"), QStringLiteral("Two Clips (2)")}));
    const QUuid id = queue.items().last().id;
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
    const DownloadItem done = item(id);
    QVERIFY2(done.state == DownloadItemState::completed(), qPrintable(done.state.message));
    QVERIFY(done.playlist);
    // The progress was created with an empty title, so this one came from yt-dlp's output.
    QCOMPARE(done.playlist->title, QStringLiteral("Two Clips"));
    QCOMPARE(done.playlist->doneCount(), 2);
    QCOMPARE(done.playlist->entries[1].percent, 100.0);
    // Numbering puts a three-digit place in front of each name, and the page title gives the
    // folder.
    QVERIFY(QFileInfo::exists(m_home->file("Downloads/Two Clips/001-Two Clips (1).mp4")));
    QVERIFY(QFileInfo::exists(m_home->file("Downloads/Two Clips/002-Two Clips (2).mp4")));
}

void DownloadQueueTests::realPlaylistWithAMissingVideo()
{
    // Three videos, the second missing: run a few times, since with the
    // streams read apart the error often landed on the wrong entry.
    TestHttpServer server;
    server.route("/a.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    server.route("/c.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    // The page links to b.mp4, but there is no route for it, so yt-dlp finds three videos and gets
    // a 404 for the second.
    server.route("/page.html",
                 TestHttpServer::Response::ok("<html><head><title>Three Clips</title></head><body>\n"
                                              "<video src=\"a.mp4\"></video>\n<video src=\"b.mp4\"></video>\n"
                                              "<video src=\"c.mp4\"></video>\n</body></html>\n",
                                              "text/html"));
    for (int run = 0; run < 3; ++run) {
        // A fresh queue for each round, so that finishedRows has a single item to show.
        auto& queue = makeQueue(false);
        FileDownloadManager files;
        DownloadActivitySection section(queue, files);
        QPointer<AppSettings> settings(m_settings.get());
        queue.enqueue(server.url("/page.html").toString(), [settings](const QUrl& url, const QString& folder) {
            DownloadRequest r = QueueViewModel::defaultRequest(url, folder, settings.data());
            r.playlistEnabled = true;
            // Without numbering the names carry no prefix; the (1) and (3) in them come from
            // yt-dlp's titles.
            r.playlistNumberingEnabled = false;
            return r;
        });
        const QUuid id = queue.items().last().id;
        QTRY_VERIFY_WITH_TIMEOUT(finished(id), 60000);
        const DownloadItem done = item(id);
        // What was saved is kept and reported; the item is not a failure.
        QVERIFY2(done.state == DownloadItemState::completed(), qPrintable(done.state.message));
        QVERIFY(done.playlist);
        using State = PlaylistProgress::Entry::State;
        QCOMPARE(done.playlist->entries.size(), 3);
        // A wrong state names the entry's own error and yt-dlp's last line.
        const QString said = done.playlist->entries[2].error + u'\n' + done.lastLine.value_or(QString());
        // Checks the neighbours of the failed entry first and last, since an error charged to the
        // wrong entry would show up there.
        QVERIFY2(done.playlist->entries[0].state == State::done, qPrintable(done.playlist->entries[0].error));
        QCOMPARE(done.playlist->entries[1].state, State::failed);
        QVERIFY2(done.playlist->entries[2].state == State::done, qPrintable(said));
        QVERIFY2(done.playlist->entries[1].error.contains("HTTP Error 404"), qPrintable(done.playlist->entries[1].error));
        const QStringList saved = QDir(m_home->file("Downloads/Three Clips")).entryList(QDir::Files, QDir::Name);
        // The third video keeps its number although the second is missing, so a name does not
        // depend on what else succeeded.
        QCOMPARE(saved, (QStringList{"Three Clips (1).mp4", "Three Clips (3).mp4"}));

        const auto rows = section.finishedRows();
        QCOMPARE(rows.size(), 1);
        // Partly failed: no success mark, the tally of what was done and
        // what failed, then each failed entry on a line of its own.
        QVERIFY(!rows[0].succeeded);
        QVERIFY(rows[0].partial);
        QVERIFY(rows[0].canRetry);
        QVERIFY2(rows[0].detail.startsWith("Finished — 2 of 3 done · 1 failed · finished\n"), qPrintable(rows[0].detail));
        QVERIFY2(!rows[0].detail.contains("report this issue") && !rows[0].detail.contains("yt-dlp -U"),
                 qPrintable(rows[0].detail));
        // The summary names only the failed share; "finished" next to it would hide that something
        // went wrong.
        const QString status = section.summaryStatus(ActivityCounts(section.allEntries()), section.batchGroups());
        QVERIFY2(status.endsWith(" · 1 of 3 failed") && !status.contains("finished"), qPrintable(status));
        // Without titles from a listing the entry is named by its place. It
        // says what to do about it in a sentence; yt-dlp's line is not run
        // into it.
        QCOMPARE(rows[0].detail.section(u'\n', 1),
                 QStringLiteral("Item 2: This video is no longer where the page points — it may have been removed or "
                                "moved. Nothing is wrong with the app."));
        m_queue.reset();
        // yt-dlp skips files that already exist, so without this the next round would download
        // nothing and test nothing. The queue is dropped first, while its folder is still there.
        QDir(m_home->file("Downloads")).removeRecursively();
    }
}

void DownloadQueueTests::realPlaylistFolderNamesStayInside()
{
    // Folder names from a page title reach yt-dlp's output template: none of
    // them may lead out of the download folder or be read as a field.
    TestHttpServer server;
    server.route("/a.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    server.route("/b.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    server.route("/page.html", TestHttpServer::Response::ok(twoVideoPage("a.mp4", "b.mp4"), "text/html"));
    auto& queue = makeQueue(false);
    QPointer<AppSettings> settings(m_settings.get());
    // Each name has a special meaning somewhere: a shell variable, the parent folder, and the home
    // folder.
    const QStringList names{QStringLiteral("$HOME"), QStringLiteral(".."), QStringLiteral("~")};
    for (const QString& name : names) {
        // The name is captured by value, since the callback can run after the loop has moved on.
        queue.enqueue(server.url("/page.html").toString(), [settings, name](const QUrl& url, const QString& folder) {
            DownloadRequest r = QueueViewModel::defaultRequest(url, folder, settings.data());
            r.playlistEnabled = true;
            // One video is enough to see where the files go, and it keeps three real runs short.
            r.playlistItems = QList<int>{1};
            r.playlistNumberingEnabled = false;
            r.playlistFolderName = name;
            // Looks like a field of yt-dlp's output template. It has to arrive in the file name as
            // plain text and not be replaced by the video's id.
            r.playlistItemPrefix = QStringLiteral("%(id)s ");
            return r;
        });
    }
    // The items run one after another, so each wait allows for a whole download.
    for (const DownloadItem& queued : queue.items())
        QTRY_VERIFY_WITH_TIMEOUT(finished(queued.id), 60000);
    for (const DownloadItem& done : queue.items())
        QVERIFY2(done.state == DownloadItemState::completed(), qPrintable(done.state.message));
    // Only the download folder gained files, each under a literal name.
    QStringList outside = QDir(m_home->home()).entryList(QDir::Files);
    // A name that was expanded or followed upwards would have put a video directly into the home
    // folder.
    QVERIFY2(outside.filter(".mp4").isEmpty(), qPrintable(outside.join(", ")));
    // Both the folder and the prefix are literal here: $HOME was not expanded and %(id)s was not
    // filled in. The space at the end of the prefix is gone.
    QVERIFY(QFileInfo::exists(m_home->file("Downloads/$HOME/%(id)sTwo Clips (1).mp4")));
    // None of the three names asks for this folder; it is the page title, used where a given name
    // was not.
    QVERIFY(QFileInfo::exists(m_home->file("Downloads/Two Clips/%(id)sTwo Clips (1).mp4")));
}

// Supplies main() with a QCoreApplication, so no display is needed. The tests defined further down
// run as well, because Qt Test finds them through the class declaration.
QTEST_GUILESS_MAIN(DownloadQueueTests)

void DownloadQueueTests::realDownloadOntoPluggedInDrives_data()
{
    // One row per kind of drive. A row expects either a saved file or a message, and the outcome
    // column serves for both.
    QTest::addColumn<TestDrives::Kind>("drive");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QString>("outcome"); // the name written, or the sentence shown
    using D = TestDrives::Kind;
    // yt-dlp itself turns ':' into '_' and '?' into a full-width question
    // mark, which a FAT stick through FUSE refuses like any letter outside ASCII.
    QTest::newRow("FAT") << D::fat << false << "at_10_30.mp4";
    // NTFS takes more characters, so the space and yt-dlp's full-width question mark stay.
    QTest::newRow("NTFS") << D::ntfs << false << QStringLiteral("at 10_30\uff1f.mp4");
    QTest::newRow("full") << D::full << true << "The drive is full.";
    // The FUSE FAT driver refuses the bytes with "Operation not permitted".
    QTest::newRow("FAT filled") << D::fat << true << "The drive is full.";
}

void DownloadQueueTests::realDownloadOntoPluggedInDrives()
{
    QFETCH(TestDrives::Kind, drive);
    QFETCH(bool, filled);
    QFETCH(QString, outcome);
    // Builds a folder name from the row, such as drives-FAT-filled, so that rows do not share one
    // and the paths contain no spaces.
    TestDrives drives(m_home->file(QStringLiteral("drives-") + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-')));
    SKIP_WITHOUT_DRIVES(drives);
    const QString folder = drives.path(drive);
    // Filled before the queue exists, so the download meets a full drive from its first byte.
    if (filled)
        QVERIFY(drives.fill(drive));
    m_settings->setDownloadFolderPath(folder);
    TestHttpServer server;
    server.route(QStringLiteral("/at 10:30?.mp4"), TestHttpServer::Response::ok(m_clip, "video/mp4"));
    QUrl link = server.url(QStringLiteral("/"));
    // In decoded mode the question mark is part of the path and gets encoded. Put into the address
    // as plain text, it would start a query and the server would be asked for another file.
    link.setPath(QStringLiteral("/at 10:30?.mp4"), QUrl::DecodedMode);
    makeQueue(false);
    const QUuid id = enqueue(link.toString(QUrl::FullyEncoded));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 30000);
    const DownloadItem done = item(id);
    QStringList expected;
    // The ending tells the two kinds of outcome apart; the sentence about the full drive has none.
    if (outcome.endsWith(QLatin1String(".mp4"))) {
        QVERIFY2(done.state == DownloadItemState::completed(), qPrintable(done.state.message));
        QVERIFY(QFileInfo(folder + QLatin1Char('/') + outcome).size() > 1000);
        expected << outcome;
    } else {
        QCOMPARE(done.state.kind, Kind::failed);
        QCOMPARE(done.state.message, outcome);
        // The file that fill() used to take up the space. It must be the only thing left, so any
        // partial download shows up as a difference.
        expected << QStringLiteral(".filler");
    }
    expected.sort();
    // A partial file left by a failed run is removed in the background.
    const auto names = [&folder] {
        // Hidden files are included because a leftover may begin with a dot, as the filler does.
        QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        found.sort();
        return found;
    };
    // names() is called again on each poll, so the folder is read afresh until the background
    // removal is done.
    QTRY_COMPARE_WITH_TIMEOUT(names(), expected, 10000);
}

// The site serves the picture and the sound apart, so yt-dlp downloads both
// and has ffmpeg merge them. The drive holds the two parts but not the merged
// file as well: ffmpeg's last writes fail, which it alone would call a
// success, and yt-dlp would keep the cut-short file under the final name.
void DownloadQueueTests::realMergeOntoADriveThatFillsUp_data()
{
    QTest::addColumn<bool>("audio");
    QTest::newRow("picture and sound merged") << false;
    // The sound is downloaded, then its container mended and turned into
    // MP3 by ffmpeg, each into a file of its own.
    QTest::newRow("sound converted") << true;
}

void DownloadQueueTests::realMergeOntoADriveThatFillsUp()
{
    QFETCH(bool, audio);
    // Only root may mount; without it the test is skipped and not failed.
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QByteArray picture = makeClipStream(true);
    const QByteArray sound = makeClipStream(false);
    QVERIFY(!picture.isEmpty() && !sound.isEmpty());
    // tmpfs hands out whole pages, so sizes are rounded up: 1 and 4096 bytes take one page, 4097
    // bytes take two.
    const auto pages = [](qint64 bytes) { return (bytes + 4095) / 4096; };
    // Room for what is downloaded and a page or two more: what ffmpeg makes
    // of it needs about as much again.
    const qint64 room = audio ? (pages(sound.size()) + 1) * 4096
                              : (pages(picture.size()) + pages(sound.size()) + 2) * 4096;
    // Makes sure the drive really is too small. With parts of 20000 and 10000 bytes, the room is 5
    // + 3 + 2 pages, or 40960 bytes. That leaves 10960 spare, below the limit of 15000 and far
    // less than a merged file needs.
    QVERIFY(room - picture.size() - sound.size() < (picture.size() + sound.size()) / 2);
    // Set before enqueue, since the default request is built from the settings.
    if (audio)
        m_settings->setDefaultMode(DownloadMode::audio);
    const QString folder = m_home->file(QStringLiteral("drive-merge"));
    QVERIFY(QDir().mkpath(folder));
    // The size is given in bytes and is a whole number of pages already.
    const QByteArray options = "size=" + QByteArray::number(room);
    // Root inside a container may still be refused, so a failed mount skips the test and gives the
    // system's reason.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno))));
    // Set up right after the mount, because a failing check returns from the middle of the test.
    // MNT_DETACH takes the drive away even if a process still has a file open on it, and it
    // happens before cleanup removes the home.
    const auto unmount = qScopeGuard([&folder] { (void)::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    m_settings->setDownloadFolderPath(folder);

    TestHttpServer server;
    // A DASH manifest with one picture stream and one sound stream in files of their own. That is
    // what makes yt-dlp fetch two parts and merge them. The relative names are looked up next to
    // clip.mpd.
    const QByteArray manifest = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT2S\" "
        "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>\n"
        "<AdaptationSet mimeType=\"video/mp4\" contentType=\"video\"><Representation id=\"v\" "
        "codecs=\"avc1.42c00d\" width=\"160\" height=\"120\" bandwidth=\"100000\"><BaseURL>picture.mp4</BaseURL>"
        "</Representation></AdaptationSet>\n"
        "<AdaptationSet mimeType=\"audio/mp4\" contentType=\"audio\"><Representation id=\"a\" "
        "codecs=\"mp4a.40.2\" bandwidth=\"64000\"><BaseURL>sound.m4a</BaseURL></Representation></AdaptationSet>\n"
        "</Period></MPD>\n").toUtf8();
    server.route(QStringLiteral("/clip.mpd"), TestHttpServer::Response::ok(manifest, "application/dash+xml"));
    server.route(QStringLiteral("/picture.mp4"), TestHttpServer::Response::ok(picture, "video/mp4"));
    server.route(QStringLiteral("/sound.m4a"), TestHttpServer::Response::ok(sound, "audio/mp4"));
    makeQueue(false);
    const QUuid id = enqueue(server.url(QStringLiteral("/clip.mpd")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 60000);
    const DownloadItem done = item(id);
    // If the download wrongly succeeds, the list of files shows what was left on the drive.
    QVERIFY2(done.state.kind == Kind::failed, qPrintable(QDir(folder).entryList(QDir::Files).join(u',')));
    QCOMPARE(done.state.message, QStringLiteral("The drive is full."));
    // It did merge: the parts were downloaded first.
    QVERIFY(server.requestCount(QStringLiteral("/sound.m4a")) > 0);
    // Neither a cut-short clip under its name nor the parts and the working
    // file stay; they are removed in the background.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList(), 10000);
}

// The title carries the words of a full drive, and the download fails for
// another reason: the server refuses the rest of the file. That reason is
// told, and yt-dlp's partial file stays for a later attempt.
void DownloadQueueTests::realTitleSayingNoSpaceIsNotAFullDrive()
{
    TestHttpServer server;
    const QByteArray clip = m_clip;
    // Decides by the Range header: a request from the start, or without a range, gets the clip,
    // and any other range gets 403. The clip is captured by value, so the handler does not depend
    // on this function's variables.
    server.route(QStringLiteral("/No space left on device.mp4"), [clip](const TestHttpServer::Request& request) {
        // yt-dlp asks for its chunks from the start; the rest is refused.
        if (request.hasHeader("Range") && !request.header("Range").startsWith("bytes=0-"))
            return TestHttpServer::Response::withStatus(403);
        TestHttpServer::Response r = TestHttpServer::Response::ok(clip, "video/mp4");
        // Cuts the answer off halfway. yt-dlp keeps what it has and asks for the rest, and that
        // request is the one refused.
        r.closeAfterBytes = clip.size() / 2;
        return r;
    });
    makeQueue(false);
    // Fully encoded, so that the spaces in the name do not break up the address.
    const QUuid id = enqueue(server.url(QStringLiteral("/No space left on device.mp4")).toString(QUrl::FullyEncoded));
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 60000);
    const DownloadItem done = item(id);
    QCOMPARE(done.state.kind, Kind::failed);
    // The phrase can reach yt-dlp's output through the file name, so finding it somewhere in the
    // text is not enough to call the drive full.
    QVERIFY2(!done.state.message.contains(QStringLiteral("The drive is full.")), qPrintable(done.state.message));
    QVERIFY2(done.state.message.contains(QStringLiteral("HTTP Error 403")), qPrintable(done.state.message));
    // Whatever removal the end of the run set off has run by now.
    QThreadPool::globalInstance()->waitForDone();
    // The .part ending marks a download yt-dlp can continue. If it is gone, the message lists what
    // the folder holds instead.
    QVERIFY2(QFileInfo::exists(m_home->file(QStringLiteral("Downloads/No space left on device.mp4.part"))),
             qPrintable(QDir(m_home->file(QStringLiteral("Downloads"))).entryList(QDir::Files | QDir::Hidden).join(u',')
                        + QStringLiteral(" | ") + done.state.message));
}

// Audio mode turns the sound into MP3, which decodes it: a few damaged
// frames are skipped with a warning, as ffmpeg does, not a failed download.
void DownloadQueueTests::realDamagedFramesStillConvert()
{
    // Checked for being empty, because a clip that could not be made would let the download fail
    // for a reason that has nothing to do with damaged frames.
    const QByteArray damaged = makeDamagedClip();
    QVERIFY(!damaged.isEmpty());
    TestHttpServer server;
    server.route(QStringLiteral("/damaged.mp4"), TestHttpServer::Response::ok(damaged, "video/mp4"));
    // Audio mode is what makes ffmpeg decode the sound; a plain copy would never touch the damaged
    // frames.
    m_settings->setDefaultMode(DownloadMode::audio);
    makeQueue(false);
    const QUuid id = enqueue(server.url(QStringLiteral("/damaged.mp4")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), 60000);
    const DownloadItem done = item(id);
    QVERIFY2(done.state == DownloadItemState::completed(), qPrintable(done.state.message));
    // The .mp3 ending shows that the conversion took place, and the size that it went beyond the
    // first damaged frame.
    QVERIFY(QFileInfo(m_home->file(QStringLiteral("Downloads/damaged.mp3"))).size() > 1000);
}

#include "DownloadQueueTests.moc"
