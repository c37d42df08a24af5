// The yt-dlp runner and the playlist loader, with Debian's real yt-dlp
// against a server on 127.0.0.1, and stand-ins where only a stand-in can
// show the behaviour (a process that ignores signals, a missing program).
#include "DownloadTestSupport.h"
#include "Downloads/YTDLPPlaylistService.h"
#include "Downloads/YTDLPService.h"
#include "OS/ShellQuote.h"
#include "TempHome.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>

using namespace DownloadTestSupport;

namespace {
// Collects what the callbacks of one run report. exitCode stays empty until the end callback has
// come, so the tests poll it to learn that the run is over.
struct Run {
    QStringList lines;
    QList<YTDLPProgress> readings;
    std::optional<int> exitCode;
    QString startError;
    // Number of lines held when the end callback came, or -1 before that. If it is smaller than
    // the final count, a line was delivered after the end of the run.
    int linesAtExit = -1;
};

// Starts a run that records everything it reports.
std::expected<YTDLPService::RunningHandle, YTDLPService::RunError>
startRecorded(YTDLPService& service, const DownloadRequest& request, Run& run)
{
    // The callbacks keep a reference to run, not a copy, so a test that starts a process must wait
    // for the exit code before its Run goes out of scope. Run has no lock either: the callbacks
    // have to arrive on the test's own thread, while a QTRY macro turns the event loop.
    return service.run(
        request, [&run](const QString& line) { run.lines << line; },
        [&run](const YTDLPProgress& p) { run.readings << p; },
        [&run](int code, const QString& startError) {
            run.startError = startError;
            run.exitCode = code;
            run.linesAtExit = int(run.lines.size());
        });
}

// Sets just the link, the folder and the anonymous route; the other fields of the request keep
// their defaults.
DownloadRequest requestFor(const QUrl& url, const QString& folder)
{
    DownloadRequest r;
    r.sourceURL = url;
    r.destinationFolder = folder;
    r.signInRoute = SignInRoute::anonymous();
    return r;
}

// Holds the answer of an asynchronous load. The lock lets the answer be set on one thread and
// polled on another. The tests read result directly, without the lock, but only after done() has
// returned true, which relies on no second answer being written.
struct LoadWaiter {
    QMutex mutex;
    std::optional<YTDLPPlaylistService::Result> result;
    void set(YTDLPPlaylistService::Result r)
    {
        QMutexLocker locker(&mutex);
        result = std::move(r);
    }
    bool done()
    {
        QMutexLocker locker(&mutex);
        return result.has_value();
    }
};
} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test slot. The clip is
// therefore shared by all tests, while home, server and folder are new for each one.
class YTDLPRunTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void realDownloadReportsProgressAndDestination();
    void secondRunWhileRunningIsRefused();
    void cancelStopsRealDownload();
    void cancelEscalatesToKillForTheWholeGroup();
    void standardErrorAndUnterminatedLastLine();
    void refusesLinksThatAreNotWebLinks();
    void missingYtDlp();
    void playlistLoad();
    void playlistLoadFailures();
    void playlistLoadTimesOut();
    void playlistLoadCancelEndsItAtOnce();
    void largeListingIsRead();
    void listingIsReadAsItStreams();
    void listingPastTheLimitIsStopped();

private:
    QByteArray m_clip;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TestHttpServer> m_server;
    QString m_folder;
};

void YTDLPRunTests::initTestCase()
{
    m_clip = makeClip();
    // Guards against a clip that was not made. When initTestCase fails, Qt Test runs none of the
    // test slots, so they don't fail one by one for the same reason.
    QVERIFY(m_clip.size() > 1000);
}

void YTDLPRunTests::init()
{
    m_home = std::make_unique<TempHome>();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    m_server->route("/clip.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    TestHttpServer::Response slow = TestHttpServer::Response::ok(m_clip, "video/mp4");
    // Slows the same clip down so that a test can act while the download is still going. The time
    // depends on the clip's size: 20000 bytes at this rate would last ten seconds.
    slow.bytesPerSecond = 2000;
    m_server->route("/slow.mp4", slow);
    // Lies inside the temporary home, so what one test downloads is not there for the next.
    m_folder = m_home->file("Downloads");
}

void YTDLPRunTests::cleanup()
{
    // The server goes first, then the home, the reverse of the order in init.
    m_server.reset();
    m_home.reset();
}

void YTDLPRunTests::realDownloadReportsProgressAndDestination()
{
    YTDLPService service;
    Run run;
    auto handle = startRecorded(service, requestFor(m_server->url("/clip.mp4"), m_folder), run);
    // error() is asked for only when there is no value, because calling it on an expected that
    // holds one is undefined.
    QVERIFY2(handle.has_value(), handle ? "" : qPrintable(handle.error().message));
    QVERIFY(service.isRunning());
    // The QTRY macros turn the event loop while they poll. A plain sleep here would keep queued
    // output and the end of the process from being handled.
    QTRY_VERIFY_WITH_TIMEOUT(run.exitCode.has_value(), 30000);
    QCOMPARE(*run.exitCode, 0);
    QVERIFY(!service.isRunning());
    // The count taken in the end callback must equal the final count: all output is delivered
    // before the end is reported.
    QCOMPARE(run.linesAtExit, run.lines.size());

    // The whole line as yt-dlp prints it, prefix included. It is compared both with the raw lines
    // and with the destination of the readings, which keeps the prefix too.
    const QString destination = QStringLiteral("[download] Destination: ") + m_folder + QStringLiteral("/clip.mp4");
    QVERIFY2(run.lines.contains(destination), qPrintable(run.lines.join('\n')));
    bool sawDestination = false;
    bool sawPercent = false;
    for (const YTDLPProgress& p : run.readings) {
        sawDestination = sawDestination || p.destination == destination;
        // The destination and the numbers may come in different readings, so each flag is gathered
        // over all of them. Percent, speed and ETA, however, must be present together in one
        // reading.
        sawPercent = sawPercent || (p.percent && p.speed && p.eta);
    }
    QVERIFY(sawDestination);
    QVERIFY(sawPercent);
    // Equal sizes show that the finished file is in place under its final name and was not cut
    // short.
    QCOMPARE(QFileInfo(m_folder + "/clip.mp4").size(), qint64(m_clip.size()));
}

void YTDLPRunTests::secondRunWhileRunningIsRefused()
{
    YTDLPService service;
    Run first;
    // The slow clip keeps the first run busy while the second is tried.
    auto handle = startRecorded(service, requestFor(m_server->url("/slow.mp4"), m_folder), first);
    QVERIFY(handle.has_value());
    Run second;
    auto refused = startRecorded(service, requestFor(m_server->url("/clip.mp4"), m_folder), second);
    QVERIFY(!refused.has_value());
    QCOMPARE(refused.error().message, QStringLiteral("A download is already running."));
    // The refusal must leave the first run alone.
    QVERIFY(service.isRunning());
    // The first run is ended and awaited here because its callbacks write into first, a local of
    // this test.
    service.cancel(*handle);
    QTRY_VERIFY_WITH_TIMEOUT(first.exitCode.has_value(), 10000);
    // A refused start reports through its return value alone: neither the line callback nor the
    // end callback is called.
    QVERIFY(second.lines.isEmpty());
    QVERIFY(!second.exitCode);
}

void YTDLPRunTests::cancelStopsRealDownload()
{
    YTDLPService service;
    Run run;
    auto handle = startRecorded(service, requestFor(m_server->url("/slow.mp4"), m_folder), run);
    QVERIFY(handle.has_value());
    // The process ID also serves as the ID of the process group. It is kept for the check after
    // the run has ended.
    const qint64 pgid = handle->processID;
    // Waiting for a first reading makes sure that the cancel meets a working download and not a
    // program that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(!run.readings.isEmpty(), 20000); // mid-download
    service.cancel(*handle);
    QTRY_VERIFY_WITH_TIMEOUT(run.exitCode.has_value(), 30000);
    // A run ended by a signal reports the signal's number as its exit code, which is how the next
    // check can tell a kill from an orderly stop.
    QVERIFY(*run.exitCode != 0);
    // yt-dlp obeys terminate: it never needed the kill.
    QVERIFY(*run.exitCode != int(SIGKILL));
    // The exit code tells only of the started process itself; its children may take a little
    // longer, so the group is polled.
    QTRY_VERIFY_WITH_TIMEOUT(!groupAlive(pgid), 30000);
    // The link is part of yt-dlp's command line, so a search for it finds any process left over
    // from this run.
    QVERIFY(processesMatching(m_server->url("/slow.mp4").toString()).isEmpty());
    service.cancel(*handle); // an ended run: nothing happens
}

void YTDLPRunTests::cancelEscalatesToKillForTheWholeGroup()
{
    // Like yt-dlp, the stand-in runs ffmpeg as its child; then it ignores
    // terminate and interrupt, so only the final kill ends it.
    // Its own mark on the command line: tests running beside this one run
    // ffmpeg on the same sound.
    const QString mark = QStringLiteral("escalation-") + QUuid::createUuid().toString(QUuid::Id128);
    // The order inside the script matters. Children of a shell inherit ignored signals, so ffmpeg
    // is started before the trap and still obeys terminate. "started" is printed after the trap,
    // so a test that has read it knows that the signals are already ignored. The sine source has
    // no end, so ffmpeg does not finish by itself.
    const QString log = m_home->file("log");
    writeStandIn(log, QStringLiteral(
        "/usr/bin/ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=440 -metadata title=%1 -f null - &\n"
        "trap '' TERM INT\n"
        "echo started\n"
        "while true; do sleep 0.1; done\n").arg(mark));
    YTDLPService service;
    Run run;
    auto handle = startRecorded(service, requestFor(QUrl("https://videos.example/v"), m_folder), run);
    QVERIFY(handle.has_value());
    const qint64 pgid = handle->processID;
    // Both waits are needed before the cancel: the first for the trap, the second for the child
    // that must die with the group.
    QTRY_VERIFY_WITH_TIMEOUT(run.lines.contains("started"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!processesMatching(mark).isEmpty(), 5000);
    QElapsedTimer timer;
    // Started right before the cancel, so that the elapsed time measures the delay before the kill
    // and not the start of the script.
    timer.start();
    service.cancel(*handle);
    // The whole group goes: ffmpeg obeys terminate (a loaded machine may
    // take its time to reap it, so the wait is generous).
    QTRY_VERIFY_WITH_TIMEOUT(processesMatching(mark).isEmpty(), 30000);
    // The stand-in ignores terminate: it ends only with the kill, after the delay.
    if (timer.elapsed() < YTDLPService::killDelayMs - 100)
        QVERIFY(!run.exitCode);
    QTRY_VERIFY_WITH_TIMEOUT(run.exitCode.has_value(), 30000);
    // The 100 ms of slack allow for coarse timers: with a delay of 2000 ms, for example, 1900
    // would still pass. A kill sent at once would fail here.
    QVERIFY(timer.elapsed() >= YTDLPService::killDelayMs - 100);
    QCOMPARE(*run.exitCode, int(SIGKILL));
    QTRY_VERIFY_WITH_TIMEOUT(!groupAlive(pgid), 30000);
}

void YTDLPRunTests::standardErrorAndUnterminatedLastLine()
{
    // The pause lets the line on standard error arrive before those on standard output, since the
    // order of all three is compared below. The last line has no line break, so it can only be
    // delivered once the output has ended.
    writeStandIn(m_home->file("log"), QStringLiteral("echo 'ERROR: first on stderr' >&2\nsleep 0.2\n"
                                                     "echo '[download]  10.0% of 1MiB at 2MiB/s ETA 00:01'\n"
                                                     "printf 'no break at the end'\nexit 3\n"));
    YTDLPService service;
    Run run;
    QVERIFY(startRecorded(service, requestFor(QUrl("https://videos.example/v"), m_folder), run).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(run.exitCode.has_value(), 5000);
    QCOMPARE(*run.exitCode, 3);
    // Lines from both outputs land in one list, without their line breaks, and the unterminated
    // rest counts as a line of its own.
    QCOMPARE(run.lines, (QStringList{"ERROR: first on stderr", "[download]  10.0% of 1MiB at 2MiB/s ETA 00:01",
                                     "no break at the end"}));
    QCOMPARE(run.linesAtExit, 3);
    // Only the line with a percentage gives a reading; the error and the unterminated text are
    // passed on as lines alone.
    QCOMPARE(run.readings.size(), 1);
    QCOMPARE(run.readings.first().percent, 10.0);
}

void YTDLPRunTests::refusesLinksThatAreNotWebLinks()
{
    const QString log = m_home->file("log");
    writeStandIn(log, QStringLiteral("exit 0\n"));
    YTDLPService service;
    // A local file, a text that would read as an option on yt-dlp's command line, and a script
    // link. Each must be refused before a process is started.
    for (const QString& link : {QStringLiteral("file:///etc/passwd"), QStringLiteral("--exec=touch /tmp/x"),
                                QStringLiteral("javascript:alert(1)")}) {
        Run run;
        auto result = startRecorded(service, requestFor(QUrl(link), m_folder), run);
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().message, QStringLiteral("Please enter a valid URL."));
    }
    QVERIFY(readLog(log).isEmpty());
}

void YTDLPRunTests::missingYtDlp()
{
    // Must stay in scope for the whole test, as both the run and the playlist load below are to
    // find no program.
    const NoToolsAnywhere noTools;
    YTDLPService service;
    Run run;
    auto result = startRecorded(service, requestFor(m_server->url("/clip.mp4"), m_folder), run);
    QVERIFY(!result.has_value());
    // Only the beginning is compared; the text after it may change without breaking the test.
    QVERIFY2(result.error().message.startsWith("Missing dependency: yt-dlp."), qPrintable(result.error().message));
    QVERIFY(!service.isRunning());

    // loadNow hands back its result directly instead of through a callback, so no waiter is
    // needed.
    const auto loaded = YTDLPPlaylistService::loadNow(m_server->url("/clip.mp4"), 5);
    QVERIFY(!loaded.has_value());
    QVERIFY(loaded.error().message().startsWith("Missing dependency: yt-dlp."));
}

void YTDLPRunTests::playlistLoad()
{
    m_server->route("/second.mp4", TestHttpServer::Response::ok(m_clip, "video/mp4"));
    // One page with two videos is enough for yt-dlp to answer with a playlist instead of a single
    // video.
    m_server->route("/page.html", TestHttpServer::Response::ok(twoVideoPage("clip.mp4", "second.mp4"), "text/html"));
    LoadWaiter waiter;
    YTDLPPlaylistService::load(m_server->url("/page.html"), 60,
                               [&waiter](YTDLPPlaylistService::Result r) { waiter.set(std::move(r)); });
    QTRY_VERIFY_WITH_TIMEOUT(waiter.done(), 30000);
    const auto& result = *waiter.result;
    QVERIFY2(result.has_value(), result ? "" : qPrintable(result.error().message()));
    QVERIFY(result->isPlaylist);
    QCOMPARE(result->title, QStringLiteral("Two Clips"));
    QCOMPARE(result->items.size(), 2);
    // Playlist positions count from 1, while the list itself is indexed from 0.
    QCOMPARE(result->items[0].playlistIndex, 1);
    // The videos have no titles of their own, so theirs are the page title with a running number.
    QCOMPARE(result->items[0].title, QStringLiteral("Two Clips (1)"));
    QCOMPARE(result->items[1].title, QStringLiteral("Two Clips (2)"));
    QVERIFY(result->items[0].id != result->items[1].id);
}

void YTDLPRunTests::playlistLoadFailures()
{
    // No route was registered for this path, so the server answers with 404.
    const auto missing = YTDLPPlaylistService::loadNow(m_server->url("/missing.mp4"), 30);
    QVERIFY(!missing.has_value());
    QCOMPARE(missing.error().kind, YTDLPPlaylistService::PlaylistError::Kind::invalidResponse);
    // The message keeps yt-dlp's own error line but drops its advice to report a bug or to update,
    // which would not help with a missing page.
    QVERIFY2(missing.error().message().startsWith("ERROR:") && missing.error().message().contains("HTTP Error 404")
                 && !missing.error().message().contains("report this issue")
                 && !missing.error().message().contains("yt-dlp -U"),
             qPrintable(missing.error().message()));

    const auto notWeb = YTDLPPlaylistService::loadNow(QUrl("file:///etc/passwd"), 5);
    QCOMPARE(notWeb.error().message(), QStringLiteral("Please enter a valid URL."));
}

void YTDLPRunTests::playlistLoadTimesOut()
{
    TestHttpServer::Response stalled = TestHttpServer::Response::ok("never");
    // The server takes the request but sends not even the headers, so yt-dlp can neither finish
    // nor fail by itself before the limit.
    stalled.stall = TestHttpServer::Stall::beforeHeaders;
    m_server->route("/stalled", stalled);
    const QUrl link = m_server->url("/stalled");
    LoadWaiter waiter;
    QElapsedTimer timer;
    timer.start();
    YTDLPPlaylistService::load(link, 3, [&waiter](YTDLPPlaylistService::Result r) { waiter.set(std::move(r)); });
    QTRY_VERIFY_WITH_TIMEOUT(waiter.done(), 10000);
    // The limit is given in seconds: 3 must not run out before 3000 ms have passed.
    QVERIFY(timer.elapsed() >= 3000);
    QCOMPARE(waiter.result->error().message(), QStringLiteral("Playlist load timed out"));
    // The answer may come before the process is gone, so its end is awaited separately.
    QTRY_VERIFY_WITH_TIMEOUT(processesMatching(link.toString()).isEmpty(), 10000);
}

void YTDLPRunTests::playlistLoadCancelEndsItAtOnce()
{
    TestHttpServer::Response stalled = TestHttpServer::Response::ok("never");
    stalled.stall = TestHttpServer::Stall::beforeHeaders;
    m_server->route("/stalled-list", stalled);
    const QUrl link = m_server->url("/stalled-list");
    LoadWaiter waiter;
    // load returns a function that cancels this one load.
    const auto cancel = YTDLPPlaylistService::load(link, 60, [&waiter](YTDLPPlaylistService::Result r) {
        waiter.set(std::move(r));
    });
    // Cancelling before the process exists would let the next check pass without having stopped
    // anything.
    QTRY_VERIFY_WITH_TIMEOUT(!processesMatching(link.toString()).isEmpty(), 20000);
    cancel();
    // Gone within the stop sequence's grace, not after the minute's limit.
    QTRY_VERIFY_WITH_TIMEOUT(processesMatching(link.toString()).isEmpty(), 5000);
    // Turns the event loop a little longer, so that an answer still on its way would arrive before
    // the check.
    QTest::qWait(200);
    QVERIFY(!waiter.done()); // a cancelled listing answers nothing
}

void YTDLPRunTests::largeListingIsRead()
{
    // A page long enough for its listing to be read off the calling thread.
    QByteArray page = "<html><head><title>Many</title></head><body>\n";
    // The number in each query, 0 to 1499, makes the links differ, so the page names 1500 videos
    // and not one video 1500 times.
    for (int i = 0; i < 1500; ++i)
        page += "<video src=\"clip.mp4?n=" + QByteArray::number(i) + "\"></video>\n";
    page += "</body></html>\n";
    m_server->route("/many.html", TestHttpServer::Response::ok(page, "text/html"));
    LoadWaiter waiter;
    YTDLPPlaylistService::load(m_server->url("/many.html"), 120,
                               [&waiter](YTDLPPlaylistService::Result r) { waiter.set(std::move(r)); });
    QTRY_VERIFY_WITH_TIMEOUT(waiter.done(), 90000);
    const auto& result = *waiter.result;
    QVERIFY2(result.has_value(), result ? "" : qPrintable(result.error().message()));
    QCOMPARE(result->items.size(), 1500);
    // The last link has n=1499 and position 1500: nothing was lost or moved on the way.
    QCOMPARE(result->items.last().playlistIndex, 1500);
}

void YTDLPRunTests::listingIsReadAsItStreams()
{
    // The stand-in prints the start of a listing, then holds the rest back
    // until the gate file appears: the first titles arrive meanwhile.
    const QString gate = m_home->file("gate");
    writeStandIn(m_home->file("log"),
                 QStringLiteral("printf '%s' '{\"_type\":\"playlist\",\"title\":\"Held\",\"entries\":["
                                "{\"id\":\"a\",\"title\":\"First\"},{\"id\":\"b\",\"title\":\"Second\"},'\n"
                                "while [ ! -e %1 ]; do sleep 0.05; done\n"
                                "printf '%s' '{\"id\":\"c\",\"title\":\"Third\"}]}'\n")
                     .arg(os::shellQuoted(gate)));
    QList<PlaylistItem> seen;
    // Empty while the load is going; afterwards it holds either the playlist or an error, hence
    // the two levels of has_value() below.
    std::optional<YTDLPPlaylistService::Result> result;
    YTDLPPlaylistService::loadWithProgress(
        QUrl("https://videos.example/playlist?list=held"), 60,
        [&result](YTDLPPlaylistService::Result r) { result = std::move(r); },
        [&seen](const QList<PlaylistItem>& more) { seen += more; });
    // Two entries are complete in the first part, so exactly two must arrive while the listing is
    // still open.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 20000);
    QCOMPARE(seen[0].title, QStringLiteral("First"));
    QCOMPARE(seen[1].title, QStringLiteral("Second"));
    QVERIFY(!result); // the stand-in still waits for its gate
    // Opening for writing creates the file, and its existence is all the script looks for.
    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QVERIFY2(result->has_value(), result->has_value() ? "" : qPrintable(result->error().message()));
    QCOMPARE((*result)->title, QStringLiteral("Held"));
    QCOMPARE((*result)->items.size(), 3);
    QCOMPARE((*result)->items[2].title, QStringLiteral("Third"));
    // The entries seen early are the ones of the answer, the last one included.
    QCOMPARE((*result)->items, seen);
}

// 70,000,000 blanks pass 64 MB whichever way it is counted, as 64,000,000 or as 67,108,864 bytes.
// White space between JSON values is allowed, so the size alone, and not a syntax error, has to
// end the reading.
void YTDLPRunTests::listingPastTheLimitIsStopped()
{
    // Over 64 MB of listing (white space inside a valid start): the reader
    // stops at the limit, the program is stopped and the user reads why.
    writeStandIn(m_home->file("log"),
                 QStringLiteral("printf '%s' '{\"entries\":[{\"title\":\"a\"},'\n"
                                "head -c 70000000 /dev/zero | tr '\\0' ' '\n"
                                "printf '%s' '{\"title\":\"b\"}]}'\n"
                                "sleep 3600\n"));
    std::optional<YTDLPPlaylistService::Result> result;
    // The stand-in would sleep for an hour after its listing, and the load's
    // own limit is far off: an answer at all means it was stopped.
    YTDLPPlaylistService::load(QUrl("https://videos.example/playlist?list=huge"), 3600,
                               [&result](YTDLPPlaylistService::Result r) { result = std::move(r); });
    // The long wait is for slow machines that have to push all those bytes through a pipe.
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 240000);
    QVERIFY(!result->has_value());
    // The first comparison ties the error to the service's own text, the second fixes the wording
    // that the user reads.
    QCOMPARE(result->error().message(), YTDLPPlaylistService::tooLongToList());
    QCOMPARE(result->error().message(),
             QStringLiteral("This playlist is too long to list here: its listing passed 64 MB. "
                            "You can still download all of it."));
}

// A QCoreApplication is enough: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(YTDLPRunTests)
#include "YTDLPRunTests.moc"
