/*
 * Checks how queue items, file downloads and playlist entries are turned into rows of one common
 * type, and what is then worked out from a list of such rows: counts, progress, folding, and the
 * texts for time left and byte amounts. Small builders make the input rows, and the tests compare
 * the resulting fields and texts exactly, so a changed wording shows up here. Functions ending in
 * _data fill the table for the test of the same name, which runs once per table row. The tests
 * share no state, so their order does not matter.
 */
#include "Downloads/Activity/ActivityEntry.h"
#include "Downloads/FileDownloadManager.h"

#include <QTest>

namespace {
using K = ActivityEntry::State::Kind;

// Builds a row directly, without a download behind it. Only a failed row gets a message, and the
// ID stays empty unless the test needs to tell rows apart.
ActivityEntry row(K kind, double percent = 0, const QString& id = {})
{
    ActivityEntry e;
    e.id = id;
    e.state = {kind, kind == K::failed ? QStringLiteral("boom") : QString()};
    e.percent = percent;
    return e;
}

// Numbers the rows from "1" in the order given, so that a test can name the rows it expects to
// remain.
QList<ActivityEntry> rows(std::initializer_list<K> kinds)
{
    QList<ActivityEntry> out;
    int n = 0;
    for (K k : kinds)
        out << row(k, 0, QString::number(++n));
    return out;
}

// Without a title the item carries its link as title, the case of a download whose real title is
// not known yet. The capitals in the link show whether a label keeps them.
DownloadItem item(DownloadItemState state, const QString& title = {})
{
    DownloadItem i;
    i.id = QUuid::createUuid();
    i.url = QStringLiteral("https://www.Example.com/Watch?v=1");
    i.title = title.isEmpty() ? i.url : title;
    i.state = state;
    return i;
}
} // namespace

class ActivityModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queueItemRows()
    {
        DownloadItem queued = item(DownloadItemState::queued(), QStringLiteral("Real title"));
        ActivityEntry e(queued);
        // The letter in front keeps the kinds of rows apart: "m-" here, "f-" for files and "p-"
        // for playlist entries. The UUID follows in capitals and without braces.
        QCOMPARE(e.id, "m-" + queued.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(e.title, QStringLiteral("Example.com/Watch?v=1")); // queued: link label even with a title
        QCOMPARE(e.detail, QStringLiteral("Waiting"));
        QCOMPARE(e.state.kind, K::waiting);
        QCOMPARE(e.source.kind, ActivityEntry::Source::Kind::media);
        QCOMPARE(e.source.id, queued.id);

        DownloadItem running = item(DownloadItemState::running());
        QCOMPARE(ActivityEntry(running).title, QStringLiteral("Example.com/Watch?v=1")); // title is its link
        // With neither percent, speed nor ETA there is nothing to show yet. As soon as one is
        // known, the detail is made of the known parts only.
        QCOMPARE(ActivityEntry(running).detail, QStringLiteral("Starting…"));
        running.eta = QStringLiteral("00:42");
        QCOMPARE(ActivityEntry(running).detail, QStringLiteral("ETA 00:42"));
        // The text cuts the fraction off, so 42.9 reads "42%" and not "43%", while the row's
        // percent keeps the full value for the bar.
        running.progressPercent = 42.9;
        running.speed = QStringLiteral("1.20MiB/s");
        running.title = QStringLiteral("A song");
        ActivityEntry r(running);
        QCOMPARE(r.detail, QStringLiteral("42% · 1.20MiB/s · ETA 00:42"));
        QCOMPARE(r.title, QStringLiteral("A song"));
        QCOMPARE(r.percent, 42.9);

        DownloadItem done = item(DownloadItemState::completed(), QStringLiteral("Done song"));
        // A last reading of 80 must not leave a completed row with an unfilled bar: done counts as
        // 100.
        done.progressPercent = 80;
        QCOMPARE(ActivityEntry(done).percent, 100.0);
        QCOMPARE(ActivityEntry(done).detail, QStringLiteral("Done"));

        DownloadItem failed = item(DownloadItemState::failed(QStringLiteral("No video")));
        failed.fix = DownloadFix::enableBrowserSignIn();
        ActivityEntry f(failed);
        // The reason travels in the state's message; the detail stays the short "Failed".
        QCOMPARE(f.state, ActivityEntry::State::failed(QStringLiteral("No video")));
        QCOMPARE(f.detail, QStringLiteral("Failed"));
        QVERIFY(f.fix == DownloadFix::enableBrowserSignIn());
        DownloadItem cancelled = item(DownloadItemState::cancelled());
        cancelled.fix = DownloadFix::enableBrowserSignIn();
        QVERIFY(!ActivityEntry(cancelled).fix); // only failed rows offer their fix
        QCOMPARE(ActivityEntry(cancelled).detail, QStringLiteral("Cancelled"));
    }

    // Percent is received divided by total, except that a finished file shows 100 whatever its
    // counts say: the last row has 1 of 2 bytes and still expects 100.
    void fileRows_data()
    {
        QTest::addColumn<FileDownloadItem::State>("state");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<double>("percent");
        using S = FileDownloadItem::State;
        // Nothing received and no size known: the same "Starting…" as for a queue item.
        QTest::newRow("starting") << S::downloading() << qint64(0) << qint64(0) << 0.0 << "Starting…" << 0.0;
        // Without a total no share can be worked out, so the text gives the received amount alone
        // and the percent stays 0.
        QTest::newRow("no size, no speed") << S::downloading() << qint64(5000) << qint64(0) << 0.0 << "5 KB" << 0.0;
        // 500000 of 2000000 bytes is 25%. The odd 0.7 of a byte in the speed must not show up in
        // the text.
        QTest::newRow("sized with speed") << S::downloading() << qint64(500000) << qint64(2000000) << 1500000.7
                                          << "25% · 500 KB of 2 MB · 1.5 MB/s" << 25.0;
        // 300 of 1000 bytes: a failure keeps the 30% it had reached.
        QTest::newRow("failed keeps percent") << S::failed("gone") << qint64(300) << qint64(1000) << 0.0 << "Failed"
                                              << 30.0;
        QTest::newRow("paused") << S::paused() << qint64(1) << qint64(2) << 0.0 << "Paused" << 50.0;
        // Saved under another name than asked for (a drive's limits, a file already there).
        QTest::newRow("finished") << S::finished("/d/a_b-2.zip") << qint64(1) << qint64(2) << 0.0 << "Done" << 100.0;
    }
    void fileRows()
    {
        QFETCH(FileDownloadItem::State, state);
        FileDownloadItem file;
        file.id = QUuid::createUuid();
        file.filename = QStringLiteral("a:b.zip");
        file.state = state;
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, speed);
        file.bytesReceived = received;
        file.totalBytes = total;
        file.bytesPerSecond = speed;
        const ActivityEntry e(file);
        QTEST(e.detail, "detail");
        QTEST(e.percent, "percent");
        // A finished row is named after the last part of the saved path, so /d/a_b-2.zip gives
        // a_b-2.zip. Until then the row shows the name that was asked for.
        QCOMPARE(e.title, state.is(FileDownloadItem::State::Kind::finished) ? QStringLiteral("a_b-2.zip")
                                                                             : QStringLiteral("a:b.zip"));
        QCOMPARE(e.source.kind, ActivityEntry::Source::Kind::file);
        QCOMPARE(e.id, "f-" + file.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(e.state.message, state.message);
    }

    void linkLabel_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("label");
        // The prefixes are matched without regard to case, but the rest is left as written.
        QTest::newRow("all prefixes, capitals kept") << "HTTP://WWW.Example.COM/A?b=C" << "Example.COM/A?b=C";
        QTest::newRow("https") << "https://site.org/x" << "site.org/x";
        QTest::newRow("other scheme") << "ftp://www.site.org/x" << "ftp://www.site.org/x";
        QTest::newRow("bare www") << "www.a.b" << "a.b";
    }
    void linkLabel()
    {
        QFETCH(QString, link);
        QFETCH(QString, label);
        QCOMPARE(ActivityEntry::linkLabel(link), label);
    }

    void playlistEntryRows()
    {
        PlaylistProgress progress(QStringLiteral("List"), {QStringLiteral("One"), QStringLiteral("Two")});
        // Failed, but with no reason of its own, so the general sentence is expected below.
        progress.entries[0].state = PlaylistProgress::Entry::State::failed;
        progress.entries[0].percent = 37.8;
        const auto list = ActivityEntry::playlistEntries(progress);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].state, ActivityEntry::State::failed(QStringLiteral("This item could not be downloaded.")));
        // Unlike a queue item, a failed entry goes on showing its percentage as detail, again cut
        // off: 37.8 gives "37%".
        QCOMPARE(list[0].detail, QStringLiteral("37%"));
        QCOMPARE(list[0].id, QStringLiteral("p-") + QString::number(progress.entries[0].id));
        QCOMPARE(list[1].detail, QStringLiteral("0%"));
        QCOMPARE(list[1].source.kind, ActivityEntry::Source::Kind::playlistItem);

        // An entry's own reason, after plain advice for a missing video.
        progress.entries[1].state = PlaylistProgress::Entry::State::failed;
        progress.entries[1].error = QStringLiteral("unable to download video data: HTTP Error 404: File not found");
        // The advice comes first, then an empty line, then yt-dlp's text unchanged, so the exact
        // cause can still be read.
        QCOMPARE(ActivityEntry::playlistEntries(progress)[1].state.message,
                 QStringLiteral("This video is no longer where the page points — it may have been removed or moved. "
                                "Nothing is wrong with the app.\n\nunable to download video data: HTTP Error 404: "
                                "File not found"));
    }

    void counts_data()
    {
        QTest::addColumn<QList<ActivityEntry>>("entries");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("failed");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("status");
        // A failed row is over as well, so it counts fully towards the fraction: (1 + 1) / 2 =
        // 1.0, although only one is done.
        QTest::newRow("done and failed") << rows({K::done, K::failed}) << 1 << 0 << 0 << 1 << 1.0
                                         << "1 of 2 done · 1 failed · finished";
        // Cancelled rows are left out of the total. With nothing left to divide by, the fraction
        // is 0.
        QTest::newRow("all cancelled") << rows({K::cancelled, K::cancelled}) << 0 << 0 << 0 << 0 << 0.0
                                       << "0 of 0 done · finished";
        // The paused row is counted as waiting. The running one adds its half: (3 + 0.5) / 5 =
        // 0.7.
        QTest::newRow("mixed, paused waits")
            << (rows({K::done, K::done, K::done, K::paused}) << row(K::running, 50)) << 3 << 1 << 1 << 0 << 0.7
            << "3 of 5 done · 1 downloading · 1 waiting";
        // Each percentage is limited before adding: 150 counts as 1 and -5 as 0, so (1 + 0) / 2 =
        // 0.5. Limiting only the sum would give 0.725.
        QTest::newRow("percent held within 0..1") << QList<ActivityEntry>{row(K::running, 150), row(K::running, -5)}
                                                  << 0 << 2 << 0 << 0 << 0.5 << "0 of 2 done · 2 downloading";
    }
    void counts()
    {
        QFETCH(QList<ActivityEntry>, entries);
        const ActivityCounts c(entries);
        QTEST(c.done, "done");
        QTEST(c.running, "running");
        QTEST(c.waiting, "waiting");
        QTEST(c.failed, "failed");
        QFETCH(double, fraction);
        // A fraction such as 0.7 has no exact binary form, so it is compared with a tolerance.
        QVERIFY2(qAbs(c.fraction - fraction) < 1e-9, qPrintable(QString::number(c.fraction)));
        QTEST(c.statusText(), "status");
    }

    // Above the limit of 8 a group is folded: the running rows stay, with the first two done and
    // the first three waiting. The rest is only counted. At the limit or below it, all rows show.
    void foldingOfLongGroups()
    {
        // A batch of 12: 2 running, 4 waiting, 6 done, in a mixed order.
        const auto twelve = rows({K::done, K::waiting, K::running, K::done, K::waiting, K::done, K::waiting,
                                  K::done, K::running, K::waiting, K::done, K::done});
        const auto v = ActivityEntry::visibleEntries(twelve, false, 8);
        // Running 3 and 9, done 1 and 4, waiting 2, 5 and 7 make 7 rows. Of 6 done and 4 waiting,
        // 4 and 1 are hidden.
        QCOMPARE(v.entries.size(), 7);
        QCOMPARE(v.hiddenDone, 4);
        QCOMPARE(v.hiddenWaiting, 1);
        QStringList ids;
        for (const auto& e : v.entries)
            ids << e.id;
        // The rows that stay keep their original order and are not grouped by state.
        QCOMPARE(ids, QStringList({"1", "2", "3", "4", "5", "7", "9"}));
        QCOMPARE(ActivityEntry::hiddenSummary(v.hiddenDone, v.hiddenWaiting) + " · Show all",
                 QStringLiteral("4 more done · 1 more waiting · Show all"));
        // With the second argument true the limit is ignored.
        QCOMPARE(ActivityEntry::visibleEntries(twelve, true, 8).entries.size(), 12);

        auto nine = rows({K::waiting, K::waiting, K::waiting, K::waiting, K::waiting, K::done, K::done, K::done,
                          K::done});
        // Nine rows are one too many. Three of 5 waiting and two of 4 done stay, so folding leaves
        // 5, fewer than the limit would allow.
        const auto n = ActivityEntry::visibleEntries(nine, false, 8);
        QCOMPARE(n.entries.size(), 5);
        QCOMPARE(ActivityEntry::hiddenSummary(n.hiddenDone, n.hiddenWaiting),
                 QStringLiteral("2 more done · 2 more waiting"));
        // Eight rows are exactly the limit, so nothing is folded.
        nine.removeLast();
        QCOMPARE(ActivityEntry::visibleEntries(nine, false, 8).entries.size(), 8);
        // Cancelled rows never show and do not count towards the limit.
        nine << row(K::cancelled) << row(K::cancelled);
        // Ten rows, but two are cancelled: the other 8 stay within the limit, and the cancelled
        // ones are not reported as hidden.
        const auto c = ActivityEntry::visibleEntries(nine, false, 8);
        QCOMPARE(c.entries.size(), 8);
        QCOMPARE(c.hiddenDone + c.hiddenWaiting, 0);
        QCOMPARE(ActivityEntry::hiddenSummary(0, 0), QString());
    }

    // The estimate assumes a steady pace: time left = elapsed * (1 - fraction) / fraction. At a
    // fraction of 0.5 it equals the elapsed time.
    void timeLeft_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("under a minute") << 30.0 << 0.5 << "under a minute left";
        // 1200 s for a quarter leaves 1200 * 0.75 / 0.25 = 3600 s.
        QTest::newRow("one hour") << 1200.0 << 0.25 << "about 1 hr left";
        // The factors cancel out to 5370 s, or 89.5 minutes, which round up to 90.
        QTest::newRow("89.5 min") << 89.5 * 60 * 0.5 / 0.5 << 0.5 << "about 1 hr 30 min left";
        QTest::newRow("59.4 min") << 59.4 * 60 << 0.5 << "about 59 min left";
        // Rounding to minutes comes before the split into hours: 59.5 becomes 60 and reads as 1
        // hr, never as 60 min.
        QTest::newRow("59.5 min") << 59.5 * 60 << 0.5 << "about 1 hr left";
        // With so small a share done the estimate would jump about, so there is no text, even
        // after ten minutes.
        QTest::newRow("too early") << 600.0 << 0.04 << "";
        QTest::newRow("finished") << 600.0 << 1.0 << "";
        // Half done, but too little time has passed to judge the pace.
        QTest::newRow("nine seconds") << 9.0 << 0.5 << "";
    }
    void timeLeft()
    {
        QFETCH(double, elapsed);
        QFETCH(double, fraction);
        QFETCH(QString, text);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The start is counted back from a fixed now, which is passed in as well, so the result
        // does not depend on how long the test takes.
        const auto result = ActivityEntry::timeLeftText(now.addMSecs(-qint64(elapsed * 1000)), now, fraction);
        QCOMPARE(result.value_or(QString()), text);
        // Without a start time there is no estimate at all, whatever the fraction.
        QVERIFY(!ActivityEntry::timeLeftText(std::nullopt, now, 0.5));
    }

    // Units go in steps of 1000, not 1024: 5000 bytes are 5 KB. Zero has a wording of its own.
    void byteAmounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "Zero KB";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        QTest::newRow("kilobytes") << qint64(5000) << "5 KB";
        QTest::newRow("megabytes") << qint64(1500000) << "1.5 MB";
        // A whole number is written without decimals, "2 MB" and not "2.0 MB".
        QTest::newRow("whole megabytes") << qint64(2000000) << "2 MB";
        // Gigabytes show two decimals here: 1.234567890 becomes 1.23.
        QTest::newRow("gigabytes") << qint64(1234567890) << "1.23 GB";
    }
    void byteAmounts()
    {
        QFETCH(qint64, bytes);
        QTEST(ActivityEntry::formatBytes(bytes), "text");
    }
};

QTEST_GUILESS_MAIN(ActivityModelTests)
#include "ActivityModelTests.moc"
