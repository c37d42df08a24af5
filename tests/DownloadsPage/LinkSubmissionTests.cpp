/*
 * Follows pasted text on its way to a started download, using a local web server and checking what
 * lands in the file list, the queue, the playlist sheet or the error line. A link is probed first
 * where its address doesn't settle what it is: an attachment becomes a file download, while a web
 * page goes on to a playlist check that ends in a single queued item, a sheet of entries or an
 * error. The submission and the sheet share their state through the model. Probes and checks
 * finish later through the event loop, so the tests wait on conditions instead of reading results
 * straight after the press.
 */
#include "Downloads/Activity/DownloadChoices.h"
#include "Downloads/Activity/LinkSubmission.h"
#include "Downloads/Activity/MainViewModel.h"
#include "PageFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
// Member order matters: the base builds settings, queue and files first, then the model, and last
// the submission that is handed all of them. Destruction runs the other way round, so the
// submission goes before anything it was given.
struct Page : PageFixture {
    MainViewModel model{settings};
    LinkSubmission submission{model, queue, files, settings};
};
} // namespace

// Qt Test runs the private slots one by one. Tests that need the page build their own Page, so
// downloads, settings and field text don't carry over from one to the next.
class LinkSubmissionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Nothing in the path /get hints at a file, so the button says just "Download" and the probe
    // has to find out. The saved name comes from the Content-Disposition header, not from the
    // address.
    void attachmentBecomesFileDownloadUnderServerName()
    {
        Page p;
        p.submission.setUrlText(p.link("/get"));
        QCOMPARE(p.submission.downloadButtonTitle(), QStringLiteral("Download"));
        QVERIFY(p.submission.canDownload());
        p.submission.download();
        // The press returns while the probe is still running, and until it ends a second download
        // is not offered.
        QVERIFY(p.submission.isProbing());
        QVERIFY(!p.submission.canDownload());
        QTRY_VERIFY_WITH_TIMEOUT(!p.submission.isProbing(), 6000);
        QCOMPARE(p.files.items().size(), 1);
        QCOMPARE(p.files.items().first().filename, QStringLiteral("report-2026.pdf"));
        QVERIFY(!p.files.items().first().batchID);
        QCOMPARE(p.submission.urlText(), QString());
        QVERIFY(p.queue.items().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(p.files.items().first().state.is(FileDownloadItem::State::Kind::finished), 10000);
        // The fixture serves 3000 bytes for /get, so this size shows that the whole body was
        // saved, not just that the state changed.
        QCOMPARE(QFile(p.folder + "/report-2026.pdf").size(), qint64(3000));
    }

    void shortCheckFindingSeveralVideosOpensPlaylistSheet()
    {
        // The real listing of the page, fed to the short check's continuation
        // (how long yt-dlp takes to start varies too much to race its 3 s limit).
        Page p;
        // The spaces and newline around the link must not make the field look changed: the answer
        // below is handed over with the bare link and still has to be accepted.
        p.submission.setUrlText("  " + p.link("/three.html") + "\n");
        const auto listing = YTDLPPlaylistService::loadNow(QUrl(p.link("/three.html")), 120);
        // error() may only be called on a result without a value, and the message argument can be
        // evaluated even when the check passes, hence the condition inside it.
        QVERIFY2(listing.has_value(), listing ? "" : qPrintable(listing.error().message()));
        // Set by hand because download() is not called here; the continuation has to clear it.
        p.model.playlistLoading = true;
        p.submission.handlePlaylistCheck(listing, p.link("/three.html"));
        QVERIFY(!p.model.playlistLoading);
        QVERIFY(p.model.showPlaylistSheet);
        QVERIFY(p.model.playlistEnabled);
        QVERIFY(p.model.playlistDetected);
        QCOMPARE(p.model.playlistFolderName, QStringLiteral("Road Trip"));
        QCOMPARE(p.model.playlistItems.size(), 3);
        QVERIFY(!p.submission.urlText().isEmpty()); // the field keeps its link
        QVERIFY(p.queue.items().isEmpty());

        // One video is a single download.
        p.submission.setUrlText(p.link("/one.html"));
        // The same continuation with a listing of one entry queues the link and empties the field,
        // where three entries kept the link and opened the sheet.
        p.submission.handlePlaylistCheck(YTDLPPlaylistService::loadNow(QUrl(p.link("/one.html")), 120),
                                         p.link("/one.html"));
        QCOMPARE(p.queue.items().size(), 1);
        QCOMPARE(p.submission.urlText(), QString());
        p.queue.cancelAll();
    }

    // Runs the whole path with the real yt-dlp, from the press through the sheet to the saved
    // files.
    void playlistPageOpensSheetAndStartsWithChosenEntries()
    {
        Page p;
        // A flag left on from before must not let the link skip its check.
        p.model.playlistEnabled = true; // as after any earlier playlist link
        p.submission.setUrlText(p.link("/three.html"));
        p.submission.download();
        // The sheet may open while the listing is still loading, so its entries can be relied on
        // only after the second wait.
        QTRY_VERIFY_WITH_TIMEOUT(p.model.showPlaylistSheet, 6000);
        QTRY_VERIFY_WITH_TIMEOUT(!p.model.playlistLoading, 30000);
        QVERIFY(!p.model.playlistLoadError);
        QCOMPARE(p.model.playlistFolderName, QStringLiteral("Road Trip"));
        QCOMPARE(p.model.playlistItems.size(), 3);
        QVERIFY(p.queue.items().isEmpty());

        // The sheet's start with two of three entries chosen.
        p.model.setItemSelected(1, false);
        p.model.playlistItemPrefix = QStringLiteral("Trip");
        QVERIFY(p.model.confirmPlaylistSelection());
        p.submission.startPlaylistDownload();
        QCOMPARE(p.queue.items().size(), 1);
        // A copy, good for the id and the choices made at the start; the live state is looked up
        // again by id further down.
        const DownloadItem item = p.queue.items().first();
        QVERIFY(!item.batchID);
        QVERIFY(item.playlist);
        QCOMPARE(item.playlist->title, QStringLiteral("Road Trip"));
        QCOMPARE(item.playlist->entries.size(), 2);
        QCOMPARE(p.submission.urlText(), QString());
        // Built from the model as it is now, after the start emptied the field, to compare with
        // what the queued item holds.
        const DownloadChoices captured = DownloadChoices::current(p.model, p.settings, true);
        QVERIFY(captured.playlistItems.isEmpty()); // the emptied field cleared the entries…
        // …but the queued item kept its own choices: only the chosen entries are saved.
        QTRY_VERIFY_WITH_TIMEOUT(!p.queue.item(item.id)->state.isActive(), 60000);
        QCOMPARE(p.queue.item(item.id)->state, DownloadItemState::completed());
        QStringList saved = QDir(p.folder + "/Road Trip").entryList(QDir::Files, QDir::Name);
        QCOMPARE(saved.size(), 2);
        // The number in a name is the entry's place in the full listing, not among the chosen
        // ones. Rows count from 0, so unselecting row 1 dropped the second clip and leaves (1) and
        // (3), not (1) and (2). Sorting by name puts (1) first.
        QVERIFY2(saved[0].startsWith("Trip") && saved[0].contains("(1)") && saved[1].contains("(3)"),
                 qPrintable(saved.join(", ")));
    }

    void slowListingWaitsInTheSheet()
    {
        // A listing slower than the short check: the sheet shows it loading
        // and then its entries; the link is never queued as one item.
        Page p;
        // Holds the listing's callback, so the test decides when the listing finishes; it is empty
        // until the service has been asked.
        std::function<void(YTDLPPlaylistService::Result)> answer;
        int cancels = 0;
        p.model.setPlaylistService([&](const QUrl&, double, std::function<void(YTDLPPlaylistService::Result)> done) {
            answer = std::move(done);
            return YTDLPPlaylistService::Cancel([&cancels] { ++cancels; });
        });
        p.submission.setUrlText(p.link("/three.html"));
        p.submission.download();
        // The link is probed before the listing is requested, so the callback doesn't exist right
        // after the press.
        QTRY_VERIFY_WITH_TIMEOUT(answer, 10000);
        QVERIFY(p.model.playlistLoading);
        QTRY_VERIFY_WITH_TIMEOUT(p.model.showPlaylistSheet, 10000); // after the short check's time
        QVERIFY(p.model.playlistLoading);
        QVERIFY(p.queue.items().isEmpty());
        YTDLPPlaylistService::Loaded loaded;
        loaded.title = QStringLiteral("Road Trip");
        loaded.isPlaylist = true;
        for (int i = 1; i <= 3; ++i)
            loaded.items.append({QUuid::createUuid(), i, QStringLiteral("Clip %1").arg(i), true});
        answer(loaded);
        QTRY_VERIFY_WITH_TIMEOUT(!p.model.playlistLoading, 5000);
        QVERIFY(p.model.showPlaylistSheet);
        QCOMPARE(p.model.playlistItems.size(), 3);
        QVERIFY(p.queue.items().isEmpty());

        // The queued request names the chosen entries.
        p.model.setItemSelected(0, false);
        QVERIFY(p.model.confirmPlaylistSelection());
        p.submission.startPlaylistDownload();
        QCOMPARE(p.queue.items().size(), 1);
        const DownloadItem item = p.queue.items().first();
        // Row 0 is Clip 1, so clips 2 and 3 remain.
        QCOMPARE(item.playlist->entries.size(), 2);
        p.queue.cancel(item.id);

        // Cancel while it loads ends the listing.
        answer = nullptr;
        // With the old callback cleared above, the wait below can succeed only once a second
        // listing has been requested.
        p.submission.setUrlText(p.link("/three.html"));
        p.submission.download();
        QTRY_VERIFY_WITH_TIMEOUT(p.model.showPlaylistSheet && answer, 10000);
        // Earlier steps may already have used the cancel handle, so the check is for a further
        // call and not for a fixed total.
        const int before = cancels;
        p.model.cancelPlaylistLoading();
        QVERIFY(cancels > before);
        QVERIFY(!p.model.playlistLoading);
    }

    void failedPlaylistCheckStartsNothingAndSaysWhy()
    {
        // A check without an answer could hide a whole playlist: nothing is
        // queued, the link stays, and the line under the field says why.
        Page p;
        // The fixture registers no page at this path, so the check has nothing to list.
        p.submission.setUrlText(p.link("/gone.html"));
        p.submission.download();
        QTRY_VERIFY_WITH_TIMEOUT(p.submission.inputError(), 60000);
        const QString error = *p.submission.inputError();
        // A plain sentence, without yt-dlp's own line in front of it.
        QCOMPARE(error, QStringLiteral("Couldn't check this link, so nothing was downloaded. Nothing was found at "
                                       "this link — the page may have been removed or moved, or the address may be "
                                       "mistyped. Nothing is wrong with the app."));
        QVERIFY(p.queue.items().isEmpty());
        QCOMPARE(p.submission.urlText(), p.link("/gone.html"));
        QVERIFY(!p.model.playlistLoading);

        // A check that runs out of time, after the waiting sheet has shown.
        std::function<void(YTDLPPlaylistService::Result)> answer;
        p.model.setPlaylistService([&](const QUrl&, double, std::function<void(YTDLPPlaylistService::Result)> done) {
            answer = std::move(done);
            return YTDLPPlaylistService::Cancel([] {});
        });
        p.submission.setUrlText(p.link("/three.html"));
        p.submission.download();
        // Both conditions are needed: the failure has to arrive with the sheet already open, to
        // show that it closes again.
        QTRY_VERIFY_WITH_TIMEOUT(answer && p.model.showPlaylistSheet, 15000);
        // The failure is of kind invalidResponse with a text about the time-out. The user must get
        // the sentence about taking too long, not this raw text.
        answer(std::unexpected(YTDLPPlaylistService::PlaylistError{
            YTDLPPlaylistService::PlaylistError::Kind::invalidResponse, QStringLiteral("Playlist load timed out")}));
        QTRY_VERIFY_WITH_TIMEOUT(!p.model.playlistLoading, 5000);
        QVERIFY(!p.model.showPlaylistSheet);
        QCOMPARE(p.submission.inputError().value_or(QString()),
                 QStringLiteral("Checking this link took too long, so nothing was downloaded. "
                                "Press Download to try again."));
        QVERIFY(p.queue.items().isEmpty());
        // The link has to stay, since the message asks for another press of Download.
        QCOMPARE(p.submission.urlText(), p.link("/three.html"));
    }

    // Fills the model by hand, without probe or yt-dlp, to check just the step from choices to
    // request.
    void queuedPlaylistRequestListsTheChosenEntries()
    {
        Page p;
        p.model.urlString = p.link("/three.html");
        p.model.playlistEnabled = true;
        p.model.playlistItems = {{QUuid::createUuid(), 1, QStringLiteral("a"), true},
                                 {QUuid::createUuid(), 2, QStringLiteral("b"), false},
                                 {QUuid::createUuid(), 3, QStringLiteral("c"), true}};
        const DownloadChoices choices = DownloadChoices::current(p.model, p.settings, true);
        const DownloadRequest request = choices.request(QUrl(p.link("/three.html")), p.folder);
        QVERIFY(request.playlistEnabled);
        // The request carries the entries' own numbers, which start at 1, not their rows: with the
        // second unselected, rows 0 and 2 become 1 and 3.
        QCOMPARE(request.playlistItems, std::optional(QList<int>{1, 3}));
    }

    void pageWithOneVideoBecomesSingleDownload()
    {
        Page p;
        p.submission.setUrlText(p.link("/one.html"));
        p.model.mode = DownloadMode::audio;
        p.submission.download();
        // The long limit leaves room for yt-dlp to start. A check that outlasts the short limit
        // could open the sheet meanwhile, so the sheet must be closed again by the time the item
        // is queued.
        QTRY_VERIFY_WITH_TIMEOUT(p.queue.items().size() == 1, 60000);
        QVERIFY(!p.model.showPlaylistSheet);
        QVERIFY(!p.model.playlistLoading);
        QCOMPARE(p.submission.urlText(), QString());
        const DownloadItem item = p.queue.items().first();
        QCOMPARE(item.url, p.link("/one.html"));
        QVERIFY(!item.batchID);
        QVERIFY(!item.playlist);
        p.queue.cancel(item.id);
        QVERIFY(p.files.items().isEmpty());
    }

    void playlistCheckAnswerForAnOldLinkIsDropped()
    {
        Page p;
        TestHttpServer::Response slowPage = TestHttpServer::Response::ok(PageFixture::page("Late", 1), "text/html");
        // The delay keeps the check running long enough for the test to press again and change the
        // field in the middle of it.
        slowPage.delayBeforeHeadersMs = 1200;
        slowPage.headStatus = 405; // HEAD refused: the probe falls back to GET, then yt-dlp fetches it slowly
        p.server.route("/late.html", slowPage);
        p.submission.setUrlText(p.link("/late.html"));
        p.submission.download();
        QTRY_VERIFY_WITH_TIMEOUT(p.model.playlistLoading, 8000);
        p.submission.download(); // a second press while the check runs does nothing
        p.submission.setUrlText(p.link("/data.zip"));
        QTRY_VERIFY_WITH_TIMEOUT(!p.model.playlistLoading, 8000);
        // The late page has one video, so an accepted answer would have queued it; an empty queue
        // shows that it was dropped.
        QVERIFY(p.queue.items().isEmpty());
        QCOMPARE(p.submission.urlText(), p.link("/data.zip"));
        // The .zip ending is enough to call this a file before any probe, unlike /get, whose
        // button says just "Download".
        QCOMPARE(p.submission.downloadButtonTitle(), QStringLiteral("Download file"));
    }

    void linksAlreadyDownloadingAreReported()
    {
        Page p;
        // 200000 bytes at 2000 a second take about 100 seconds, so both files are still
        // downloading during the checks below.
        p.routeSlow("/big1.zip");
        p.routeSlow("/big2.zip");
        QVERIFY(p.files.enqueue(p.server.url("/big1.zip")));
        QVERIFY(p.files.enqueue(p.server.url("/big2.zip")));

        p.submission.setUrlText(p.link("/big1.zip"));
        QCOMPARE(p.submission.downloadButtonTitle(), QStringLiteral("Download file"));
        p.submission.download();
        QCOMPARE(p.submission.inputError().value_or(QString()), QStringLiteral("That file is already downloading."));
        // A single refused link stays in the field, while the list of several below is cleared at
        // once and reports its duplicates afterwards.
        QCOMPARE(p.submission.urlText(), p.link("/big1.zip"));

        // A comma directly before another link separates the two, just as a newline does.
        p.submission.setUrlText(p.link("/big1.zip") + "," + p.link("/big2.zip") + "\n" + p.link("/data.zip"));
        QVERIFY(!p.submission.inputError());
        QCOMPARE(p.submission.links().size(), 3);
        QCOMPARE(p.submission.downloadButtonTitle(), QStringLiteral("Download 3 links"));
        p.submission.download();
        QCOMPARE(p.submission.urlText(), QString()); // emptied at once
        QTRY_VERIFY_WITH_TIMEOUT(!p.submission.isProbing(), 6000);
        QCOMPARE(p.submission.inputError().value_or(QString()),
                 QStringLiteral("2 of those were already downloading and were left as they are."));
        QCOMPARE(p.queue.batches().size(), 1);
        // Two files from before plus /data.zip, the one new link. The new one stands first in the
        // list and carries the batch id.
        QCOMPARE(p.files.items().size(), 3);
        QCOMPARE(p.files.items().first().batchID, std::optional(p.queue.batches().first().id));
        QVERIFY(p.queue.batches().first().startedAt);
    }

    void severalLinksMakeOneBatch()
    {
        Page p;
        p.submission.setUrlText(p.link("/get") + " " + p.link("/data.zip") + " " + p.link("/one.html") + " nonsense");
        // Counted before any probe: /get and /one.html could be media pages, /data.zip is plainly
        // a file, and "nonsense" is dropped without an error. The probe then turns /get into a
        // second file.
        QCOMPARE(p.submission.mediaPageCount(), 2);
        p.submission.download();
        QTRY_VERIFY_WITH_TIMEOUT(!p.submission.isProbing(), 6000);
        QVERIFY(!p.submission.inputError());
        QCOMPARE(p.queue.batches().size(), 1);
        const QUuid batch = p.queue.batches().first().id;
        QCOMPARE(p.files.items().size(), 2);
        QCOMPARE(p.files.items().last().filename, QStringLiteral("report-2026.pdf")); // probed: a file
        QCOMPARE(p.queue.items().size(), 1); // the page with one video is queued, no playlist sheet
        QCOMPARE(p.queue.items().first().batchID, std::optional(batch));
        QVERIFY(!p.model.showPlaylistSheet);
        p.queue.cancelAll();
    }

    void importReadsCsvModeByExtension()
    {
        Page p;
        // Both files get the same bytes, so a difference in the result comes from the extension
        // alone. As CSV, comma and semicolon end a link; as plain text, ",first" and ";second"
        // stay part of it.
        const QByteArray text = "url,note\nhttps://a.example/x,first\nwww.b.example/p;second\n";
        const QString csv = p.home.write("LINKS.CSV", text);
        const QString txt = p.home.write("links.txt", text);
        p.submission.setUrlText(QStringLiteral("https://keep.example/1"));
        // The upper-case .CSV still counts as CSV, the missing file doesn't stop the import, and
        // the new links go below the text already in the field.
        p.submission.importLinks({csv, p.home.file("missing.txt")});
        // Read off the GUI thread: the field changes when the links are back.
        QTRY_COMPARE_WITH_TIMEOUT(p.submission.urlText(),
                 QStringLiteral("https://keep.example/1\nhttps://a.example/x\nhttps://www.b.example/p"), 10000);
        QCOMPARE(p.submission.links().size(), 3);

        p.submission.setUrlText(QString());
        p.submission.importLinks({txt});
        QTRY_COMPARE_WITH_TIMEOUT(p.submission.links(), QStringList({"https://a.example/x,first", "https://www.b.example/p;second"}), 10000);

        p.submission.setUrlText(QString());
        p.submission.importLinks({p.home.write("empty.txt", "no links here")});
        QTRY_COMPARE_WITH_TIMEOUT(p.submission.inputError().value_or(QString()),
                                  QStringLiteral("No web links were found in that file."), 10000);
        QCOMPARE(p.submission.urlText(), QString());
    }

    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << QStringLiteral("café");
        QTest::newRow("utf-8 bom") << QByteArray("\xef\xbb\xbfhi") << QStringLiteral("hi");
        // The length is passed because the bytes contain zeros, at the first of which a plain C
        // string would end.
        QTest::newRow("utf-16le bom") << QByteArray("\xff\xfeh\0i\0", 6) << QStringLiteral("hi");
        QTest::newRow("utf-16be bom") << QByteArray("\xfe\xff\0h\0i", 6) << QStringLiteral("hi");
        // The byte E9 followed by a zero is not valid UTF-8, so the text is read as Latin-1, one
        // character per byte with the zeros kept. Without a byte order mark the pattern must not
        // be taken for UTF-16.
        QTest::newRow("no bom is never utf-16") << QByteArray("h\0\xe9\0", 4) << QString::fromLatin1("h\0\xe9\0", 4);
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << QStringLiteral("café");
    }
    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        // Compares with the "text" column of the current data row.
        QTEST(LinkSubmission::decodeText(bytes), "text");
    }

    void fieldStatesAndMessages()
    {
        Page p;
        p.submission.setUrlText(QStringLiteral("   "));
        QVERIFY(!p.submission.canDownload());
        // Pressing with nothing but spaces in the field is still handled, and answers with a hint.
        p.submission.download();
        QCOMPARE(p.submission.inputError().value_or(QString()), QStringLiteral("Paste a link to get started."));
        p.submission.setUrlText(QStringLiteral("ftp://x.example/a"));
        p.submission.download();
        QCOMPARE(p.submission.inputError().value_or(QString()), QStringLiteral("That doesn't look like a web link."));
        p.submission.setUrlText(QStringLiteral("www.example.com/watch?v=1"));
        QCOMPARE(p.submission.links(), QStringList{"https://www.example.com/watch?v=1"});
        QCOMPARE(p.model.urlString, QStringLiteral("https://www.example.com/watch?v=1"));
        QVERIFY(!p.submission.inputError());
        p.submission.setUrlText(p.link("/data.zip") + "\n" + p.link("/data.zip"));
        QCOMPARE(p.submission.links().size(), 1);
        QCOMPARE(p.submission.downloadButtonTitle(), QStringLiteral("Download file"));
        p.submission.download();
        // No wait is needed: the link names a file, so it is enqueued and the field emptied before
        // download() returns. The repeated link gives one item.
        QCOMPARE(p.files.items().size(), 1);
        QCOMPARE(p.submission.urlText(), QString());
    }
};

// Starts a core application without a GUI, so the event loop that probes and waits depend on runs
// without a display. The moc include below is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(LinkSubmissionTests)
#include "LinkSubmissionTests.moc"
