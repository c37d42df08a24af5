/*
 * Checks the download page's model without a window: which links count as playlists, how a typed
 * number is parsed, and how a playlist goes from detection through loading to confirmation. The
 * table-driven checks call static helpers. The long scenario drives one model through a fake
 * playlist service and keeps the completion it is handed, so success and failure arrive at the
 * moments the test picks. Its steps build on the state left by the ones before, so they can't be
 * reordered freely.
 */
#include "Downloads/Activity/MainViewModel.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QTest>

class PageModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void playlistLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("playlist");
        QTest::newRow("playlist path") << "https://www.youtube.com/playlist?list=PL1" << true;
        QTest::newRow("list item on a watch link") << "https://m.youtube.com/watch?v=a&list=PL2" << true;
        // The key alone is not enough: a list item without a value leaves the link an ordinary
        // video.
        QTest::newRow("empty list item") << "https://www.youtube.com/watch?v=a&list=" << false;
        QTest::newRow("other site") << "https://vimeo.example/playlist?list=PL1" << false;
        QTest::newRow("short-link host") << "https://youtu.be/abc?list=PL1" << false;
        QTest::newRow("no host") << "playlist?list=1" << false;
    }
    void playlistLinks()
    {
        QFETCH(QString, link);
        QTEST(MainViewModel::isPlaylistURL(QUrl(link)), "playlist");
    }

    void positiveNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number"); // 0: none
        QTest::newRow("spaces") << " 12 \n" << 12;
        QTest::newRow("plus") << "+3" << 3;
        // Each text doubles as its row name. The last one is too long for an int, so overflow has
        // to be refused rather than wrapped or clamped.
        for (const char* bad : {"0", "-2", "1.5", "12a", "", "+", "99999999999999999999"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << 0;
    }
    void positiveNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        // No result becomes 0, the table's mark for a refused text.
        QCOMPARE(MainViewModel::positiveNumber(text).value_or(0), number);
    }

    void recognitionAndConfirmation()
    {
        TempHome home;
        os::UserDefaults defaults(home.file("d.json"));
        AppSettings settings(defaults);
        // Stored before the model is built, because the new model is expected to start in this
        // mode.
        settings.setDefaultMode(DownloadMode::audio);
        MainViewModel model(settings);
        QCOMPARE(model.mode, DownloadMode::audio);
        int loads = 0;
        // Holds the completion of the latest load; a further load overwrites it.
        std::function<void(YTDLPPlaylistService::Result)> pending;
        double lastTimeout = 0;
        model.setPlaylistService([&](const QUrl&, double timeout, auto completion) {
            lastTimeout = timeout;
            ++loads;
            pending = completion;
            return YTDLPPlaylistService::Cancel{};
        });

        // Set away from the expected value first, so that finding "all" below proves the detection
        // reset it.
        model.playlistSelection = PlaylistSelection::range;
        model.urlString = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
        model.urlDidChange();
        QVERIFY(model.playlistDetected);
        QVERIFY(model.playlistEnabled);
        QCOMPARE(model.playlistSelection, PlaylistSelection::all);

        model.playlistFolderName = QStringLiteral("Typed");
        model.loadPlaylist(QUrl(model.urlString), false);
        model.loadPlaylist(QUrl(model.urlString), false); // same link: loaded once
        QCOMPARE(loads, 1);
        QCOMPARE(lastTimeout, 60.0);
        QVERIFY(model.playlistLoading);
        YTDLPPlaylistService::Loaded loaded;
        loaded.title = QStringLiteral("From server");
        loaded.isPlaylist = true;
        for (int i = 1; i <= 3; ++i)
            loaded.items.append({QUuid::createUuid(), i, QStringLiteral("Entry %1").arg(i), true});
        pending(loaded);
        // Runs the event loop while it waits, so a result applied after the completion returns is
        // still seen.
        QTRY_VERIFY(!model.playlistLoading);
        QCOMPARE(model.playlistItems.size(), 3);
        QCOMPARE(model.playlistFolderName, QStringLiteral("Typed")); // a typed name stays

        for (int i = 0; i < 3; ++i)
            model.setItemSelected(i, false);
        model.showPlaylistSheet = true;
        QVERIFY(!model.confirmPlaylistSelection());
        QCOMPARE(model.playlistLoadError.value_or(QString()), QStringLiteral("Select at least one playlist item."));
        QVERIFY(model.showPlaylistSheet);

        // The link is unchanged, and a plain load would be skipped like the second call above.
        // Reloading asks the service anyway, so the count goes from 1 to 2.
        model.reloadPlaylist(); // forced
        QCOMPARE(loads, 2);
        pending(std::unexpected(YTDLPPlaylistService::PlaylistError{
            YTDLPPlaylistService::PlaylistError::Kind::invalidResponse, QStringLiteral("Playlist load timed out")}));
        QTRY_VERIFY(!model.playlistLoading);
        QCOMPARE(model.playlistLoadError.value_or(QString()), QStringLiteral("Playlist load timed out"));
        // The failed reload also drops the three items of the earlier load.
        QVERIFY(model.playlistItems.isEmpty());
        QVERIFY(model.confirmPlaylistSelection()); // nothing loaded counts as confirmed
        QVERIFY(!model.showPlaylistSheet);

        // Emptying the field resets the playlist part but keeps the prefix and the switch.
        model.playlistItemPrefix = QStringLiteral("P");
        model.urlString.clear();
        model.urlDidChange();
        QVERIFY(!model.playlistDetected);
        QVERIFY(!model.playlistLoadError);
        QVERIFY(model.playlistFolderName.isEmpty());
        QVERIFY(!model.lastPlaylistURL());
        QCOMPARE(model.playlistItemPrefix, QStringLiteral("P"));
        QVERIFY(model.playlistEnabled);

        // A load whose model has gone is dropped.
        auto* doomed = new MainViewModel(settings);
        doomed->setPlaylistService([&](const QUrl&, double, auto completion) {
            pending = completion;
            return YTDLPPlaylistService::Cancel{};
        });
        doomed->loadPlaylist(QUrl("https://www.youtube.com/playlist?list=X"), false);
        delete doomed;
        // The completion outlives its model and must not touch it. The wait lets work it may have
        // queued run before the test ends.
        pending(loaded);
        QTest::qWait(20);
    }
};

// The event loop the waits need comes with this main, without asking for a display.
QTEST_GUILESS_MAIN(PageModelTests)
#include "PageModelTests.moc"
