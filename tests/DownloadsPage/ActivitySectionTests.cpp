/*
 * Runs the activity section against a live queue, file manager and local HTTP server from the page
 * fixture, and checks where downloads are listed as they start, end and are cleared. Downloads
 * without a batch id move from the active lists to the finished rows, while those with one stay
 * together in a batch group. Each test makes its own fixture and then a section over that
 * fixture's queue and files. Transfers advance only while the event loop runs, so the tests wait
 * for a state before comparing lists.
 */
#include "Downloads/Activity/DownloadActivitySection.h"
#include "Downloads/Activity/DownloadChoices.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "PageFixture.h"

#include <QTest>

namespace {
QueueViewModel::RequestMaker request()
{
    return [](const QUrl& link, const QString& folder) { return DownloadChoices{}.request(link, folder); };
}
} // namespace

class ActivitySectionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unbatchedDownloadsMoveFromInProgressToRecent()
    {
        PageFixture f;
        DownloadActivitySection section(f.queue, f.files);
        f.server.route("/gone.html", TestHttpServer::Response::withStatus(404, "no"));
        f.queue.enqueue(f.link("/gone.html"), request());
        // Enqueuing makes the item active at once, before the event loop has run, so these checks
        // need no wait.
        QCOMPARE(section.activeUnbatchedItems().size(), 1);
        QVERIFY(section.hasInProgress());
        QVERIFY(section.finishedRows().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!f.queue.items().first().state.isActive(), 30000);
        QVERIFY(!section.hasInProgress());
        const auto failed = section.finishedRows();
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.first().succeeded);
        QVERIFY(failed.first().canRetry);
        QVERIFY(!failed.first().isFile);
        // The row repeats the queue's own message, so the two are compared and the wording is left
        // open.
        QCOMPARE(failed.first().detail, f.queue.items().first().state.message);

        QVERIFY(f.files.enqueue(f.server.url("/data.zip")));
        QCOMPARE(section.activeUnbatchedFiles().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(section.activeUnbatchedFiles().isEmpty(), 10000);
        const auto rows = section.finishedRows();
        // The failed link is still listed, so the file makes 1 + 1 = 2 rows and comes last.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().title, QStringLiteral("data.zip"));
        QCOMPARE(rows.last().detail, QStringLiteral("Finished"));
        QVERIFY(rows.last().isFile && rows.last().succeeded && !rows.last().canRetry);
        // Two tracked downloads: the strip would count both, finished ones included.
        QCOMPARE(ActivityCounts(section.allEntries()).total(), 2);

        // The same file again is saved under a free name, and shown by it.
        QVERIFY(f.files.enqueue(f.server.url("/data.zip")));
        // The wait is meaningful because enqueue lists the file as active straight away; otherwise
        // an empty list would pass before the transfer began.
        QTRY_VERIFY_WITH_TIMEOUT(section.activeUnbatchedFiles().isEmpty(), 10000);
        QStringList rowTitles, entryTitles;
        for (const auto& row : section.finishedRows())
            rowTitles << row.title;
        for (const auto& entry : section.allEntries())
            entryTitles << entry.title;
        QVERIFY2(rowTitles.contains(QStringLiteral("data-2.zip")) && rowTitles.contains(QStringLiteral("data.zip")),
                 qPrintable(rowTitles.join(u", ")));
        QVERIFY2(entryTitles.contains(QStringLiteral("data-2.zip")), qPrintable(entryTitles.join(u", ")));

        // Clearing covers failed links as well as finished files, so both sources end up empty.
        section.clearFinished();
        QVERIFY(f.queue.items().isEmpty());
        QVERIFY(f.files.items().isEmpty());
    }

    // A finished playlist's line in "Recent" tallies its entries.
    void finishedPlaylistTalliesItsEntries()
    {
        PageFixture f;
        DownloadActivitySection section(f.queue, f.files);
        f.queue.enqueue(f.link("/three.html"), [](const QUrl& link, const QString& folder) {
            DownloadChoices choices;
            DownloadRequest r = choices.request(link, folder);
            r.playlistEnabled = true;
            return r;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!f.queue.items().first().state.isActive(), 60000);
        const auto rows = section.finishedRows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().succeeded, qPrintable(rows.first().detail));
        QCOMPARE(rows.first().title, QStringLiteral("Road Trip"));
        QCOMPARE(rows.first().detail, QStringLiteral("Finished — 3 of 3 done · finished"));
    }

    void batchesGroupAndClear()
    {
        PageFixture f;
        DownloadActivitySection section(f.queue, f.files);
        // Batch 1: everything cancelled — no group.
        const QUuid first = f.queue.makeBatch();
        f.queue.enqueue(f.link("/one.html"), request(), first);
        f.queue.enqueue(f.link("/one.html"), request(), first);
        f.queue.cancelAll();
        QVERIFY(section.batchGroups().isEmpty());

        // Batch 2 finishes, batch 3 keeps downloading (a paused file still counts as working).
        const QUuid done = f.queue.makeBatch();
        // The cancelled batch shows no group but has still used up number 1.
        QCOMPARE(f.queue.batches().last().number, 2);
        QVERIFY(f.files.enqueue(f.server.url("/data.zip"), std::nullopt, done));
        QVERIFY(f.files.enqueue(f.server.url("/get"), std::nullopt, done));
        f.routeSlow("/slow.zip");
        const QUuid working = f.queue.makeBatch();
        QVERIFY(f.files.enqueue(f.server.url("/slow.zip"), std::nullopt, working));
        QVERIFY(f.files.enqueue(f.server.url("/a.mp4"), std::nullopt, working));
        QTRY_VERIFY_WITH_TIMEOUT(ActivityCounts(section.entries(done)).done == 2
                                     && ActivityCounts(section.entries(working)).done == 1,
                                 60000);
        // The manager lists its newest file first: a.mp4 is at 0, so slow.zip is at 1.
        f.files.pause(f.files.items().at(1).id);
        QTRY_VERIFY(f.files.items().at(1).state.is(FileDownloadItem::State::Kind::paused));

        auto groups = section.batchGroups();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].batch.id, done);
        QCOMPARE(groups[0].entries.first().title, QStringLiteral("data.zip")); // oldest first
        QVERIFY(section.finishedRows().isEmpty()); // batched downloads never reach "Recent"
        // Three of the four files are done, 3 / 4 = 75%; the two cancelled links do not lower it.
        QVERIFY(section.summaryStatus(ActivityCounts(section.allEntries()), groups).startsWith("75%"));

        // Clearing works on whole batches: the finished one goes, while the one with a paused file
        // keeps even its done row.
        section.clearFinished();
        groups = section.batchGroups();
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].batch.id, working);
        QCOMPARE(groups[0].entries.size(), 2); // its done row stays
        QCOMPARE(f.queue.batches().size(), 1);

        section.cancelGroup(groups[0].entries);
        // The paused slow.zip goes and the finished a.mp4 stays, which leaves clearBatch something
        // to clear.
        QCOMPARE(f.files.items().size(), 1); // cancelling a file removes it
        section.clearBatch(working);
        QVERIFY(f.queue.batches().isEmpty());
        QVERIFY(f.files.items().isEmpty());
        const QUuid again = f.queue.makeBatch();
        QCOMPARE(f.queue.batches().first().id, again);
        QCOMPARE(f.queue.batches().first().number, 1); // numbering starts again
    }
};

// No widget is created here, so a core application without a GUI is enough. The moc include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ActivitySectionTests)
#include "ActivitySectionTests.moc"
