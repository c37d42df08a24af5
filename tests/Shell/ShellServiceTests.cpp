#include "App/AppUpdater.h"
#include "OS/LoginItem.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "TestHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

class ShellServiceTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
    }
    void cleanup()
    {
        m_home.reset();
    }

    void loginItemWritesAndRemovesTheAutostartEntry()
    {
        const QString path = os::LoginItem::desktopFilePath();
        QCOMPARE(path, os::Paths::configHome() + "/autostart/org.corvane.Corvane.desktop");
        QVERIFY(!os::LoginItem::isEnabled());
        QCOMPARE(os::LoginItem::setLaunchAtLogin(true), std::nullopt);
        QVERIFY(os::LoginItem::isEnabled());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // A comment line says which program starts, then the entry itself.
        QVERIFY(text.startsWith("# "));
        QVERIFY(text.contains("\n[Desktop Entry]\n"));
        QVERIFY(text.contains("\nExec=\"" + QFile::encodeName(os::LoginItem::executablePath()) + "\"\n"));
        QCOMPARE(os::LoginItem::setLaunchAtLogin(false), std::nullopt);
        QVERIFY(!QFileInfo::exists(path));
        // Switching off what is already off is no failure.
        QCOMPARE(os::LoginItem::setLaunchAtLogin(false), std::nullopt);
    }

    void loginItemQuotesTheProgramPath()
    {
        const QByteArray entry = os::LoginItem::desktopEntry("/opt/my apps/$HOME\\\"cor`vane");
        QVERIFY(entry.contains("\nExec=\"/opt/my apps/\\\\$HOME\\\\\\\\\\\\\"cor\\\\`vane\"\n"));
        // A percent sign is a field code unless doubled.
        QVERIFY(os::LoginItem::desktopEntry("/opt/100% sure/corvane").contains("\nExec=\"/opt/100%% sure/corvane\"\n"));
    }

    void loginItemFailureSaysWhat()
    {
        if (::geteuid() == 0)
            QSKIP("root ignores folder permissions");
        const QString config = os::Paths::configHome();
        QVERIFY(os::Paths::ensureFolder(config));
        QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::ExeOwner));
        const auto error = os::LoginItem::setLaunchAtLogin(true);
        QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(error);
        QVERIFY2(error->startsWith("Couldn't enable launch at login: "), qPrintable(*error));
    }

    void updateCheckComparesTheFeedVersion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        using K = AppUpdater::Result::Kind;
        QTest::newRow("newer") << 200 << QByteArray("{\"version\":\"0.10.0\",\"url\":\"https://corvane.org/get\"}")
                               << int(K::updateAvailable)
                               << QString::fromUtf8("Corvane 0.10.0 is available — you have 0.9.2.");
        QTest::newRow("same") << 200 << QByteArray("{\"version\":\"0.9.2\"}") << int(K::upToDate)
                              << "Corvane 0.9.2 is the newest version.";
        QTest::newRow("older") << 200 << QByteArray("{\"version\":\"0.9.1\"}") << int(K::upToDate)
                               << "Corvane 0.9.2 is the newest version.";
        QTest::newRow("garbage") << 200 << QByteArray("<html>") << int(K::failed)
                                 << "Couldn't check for updates: the update feed could not be read.";
        QTest::newRow("missing") << 404 << QByteArray() << int(K::failed)
                                 << "Couldn't check for updates: the update server answered with status 404.";
    }

    // The feed is read over https only (plain http only from this computer),
    // and only an https download page is offered.
    void updateFeedAndPageMustBeSecure()
    {
        QVERIFY(AppUpdater::isAcceptedFeedURL(QUrl("https://corvane.org/updates/corvane-linux.json")));
        QVERIFY(AppUpdater::isAcceptedFeedURL(QUrl("http://127.0.0.1:8080/feed.json")));
        QVERIFY(!AppUpdater::isAcceptedFeedURL(QUrl("http://corvane.org/feed.json")));
        QVERIFY(!AppUpdater::isAcceptedFeedURL(QUrl("http://127.0.0.1.example.org/feed.json")));
        QVERIFY(!AppUpdater::isAcceptedFeedURL(QUrl("file:///tmp/feed.json")));
        QVERIFY(!AppUpdater::isAcceptedFeedURL(QUrl("ftp://corvane.org/feed.json")));

        auto& defaults = os::UserDefaults::standard();
        defaults.set(AppUpdater::keyFeedURL, QStringLiteral("http://corvane.org/feed.json"));
        AppUpdater updater(defaults, "0.9.2");
        QSignalSpy finished(&updater, &AppUpdater::checkFinished);
        updater.checkForUpdates();
        QTRY_COMPARE(finished.size(), 1);
        const auto refused = finished.first().first().value<AppUpdater::Result>();
        QCOMPARE(int(refused.kind), int(AppUpdater::Result::Kind::failed));
        QCOMPARE(refused.message, QString::fromUtf8("Couldn't check for updates: the update feed address "
                                                    "“http://corvane.org/feed.json” is not a secure web address (https)."));

        const auto plainPage = AppUpdater::evaluateFeed("{\"version\":\"9.0\",\"url\":\"http://corvane.org/get\"}", "0.9.2");
        QCOMPARE(int(plainPage.kind), int(AppUpdater::Result::Kind::updateAvailable));
        QVERIFY(plainPage.downloadPage.isEmpty());
        const auto securePage = AppUpdater::evaluateFeed("{\"version\":\"9.0\",\"url\":\"https://corvane.org/get\"}", "0.9.2");
        QCOMPARE(securePage.downloadPage, QUrl("https://corvane.org/get"));
    }
    void updateCheckComparesTheFeedVersion()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(int, kind);
        QFETCH(QString, message);
        TestHttpServer server;
        TestHttpServer::Response response = TestHttpServer::Response::ok(feed, "application/json");
        response.status = status;
        server.route("/feed.json", response);
        auto& defaults = os::UserDefaults::standard();
        defaults.set(AppUpdater::keyFeedURL, server.url("/feed.json").toString());

        AppUpdater updater(defaults, "0.9.2");
        QCOMPARE(updater.lastCheckedText(), QStringLiteral("No update check yet"));
        QSignalSpy canCheck(&updater, &AppUpdater::canCheckForUpdatesChanged);
        QTRY_VERIFY(updater.canCheckForUpdates());
        QSignalSpy finished(&updater, &AppUpdater::checkFinished);
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates()); // a check is running
        updater.checkForUpdates();              // ignored meanwhile
        QTRY_COMPARE(finished.size(), 1);
        const auto result = finished.first().first().value<AppUpdater::Result>();
        QCOMPARE(int(result.kind), kind);
        QCOMPARE(result.message, message);
        QVERIFY(updater.canCheckForUpdates());
        QCOMPARE(server.requestCount("/feed.json"), 1);
        if (status == 200)
            QVERIFY(updater.lastCheckedText().startsWith("Last checked "));
    }

    // A due automatic check waits until it is asked for (the application asks
    // once its first window is drawn): starting the updater opens no network.
    void automaticCheckWaitsToBeAsked()
    {
        TestHttpServer server;
        server.route("/feed.json", TestHttpServer::Response::ok("{\"version\":\"0.9.2\"}", "application/json"));
        auto& defaults = os::UserDefaults::standard();
        defaults.set(AppUpdater::keyFeedURL, server.url("/feed.json").toString());
        AppUpdater updater(defaults, "0.9.2");
        updater.setAutomaticallyChecksForUpdates(true);
        QTRY_VERIFY(updater.canCheckForUpdates()); // the event loop has turned
        QCOMPARE(server.requestCount("/feed.json"), 0);
        QVERIFY(!updater.lastUpdateCheckDate());

        updater.checkIfDue();
        QTRY_VERIFY(updater.lastUpdateCheckDate());
        QCOMPARE(server.requestCount("/feed.json"), 1);
        updater.checkIfDue(); // checked just now: not due
        QVERIFY(updater.canCheckForUpdates());
        QCOMPARE(server.requestCount("/feed.json"), 1);
    }

    void relativeTextNamesWholeUnits()
    {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000);
        QCOMPARE(AppUpdater::relativeText(now.addSecs(-7200), now), QStringLiteral("2 hours ago"));
        QCOMPARE(AppUpdater::relativeText(now.addSecs(-60), now), QStringLiteral("1 minute ago"));
        QCOMPARE(AppUpdater::relativeText(now.addDays(-3), now), QStringLiteral("3 days ago"));
    }

private:
    std::unique_ptr<TempHome> m_home;
};

QTEST_GUILESS_MAIN(ShellServiceTests)
#include "ShellServiceTests.moc"
