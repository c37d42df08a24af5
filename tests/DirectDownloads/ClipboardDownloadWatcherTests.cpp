#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"
#include "TempHome.h"
#include "TestHttpServer.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Response = TestHttpServer::Response;

namespace {

QMimeData* mime(const QString& text, const QList<std::pair<QString, QByteArray>>& extra = {})
{
    auto* data = new QMimeData;
    if (!text.isNull())
        data->setText(text);
    for (const auto& [type, bytes] : extra)
        data->setData(type, bytes);
    return data;
}

} // namespace

class ClipboardDownloadWatcherTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pasteboardRule_data();
    void pasteboardRule();
    void changeCountFollowsCopies();
    void whatWasThereBeforeIsNotOffered();
    void offersOnlySingleDirectFileLinks_data();
    void offersOnlySingleDirectFileLinks();
    void concealedCopyIsNotReadAndKeepsOffer();
    void sameLinkTwicePublishesTwice();
    void acceptHandsOverAndDismisses();
    void acceptingDownloadingLinkAddsNoSecondItem();
    void startPollsAndKeepsFirstTimer();
    void copyIsSeenAtOnceWithNoTimerRunning();

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FileDownloadManager> m_files;
    std::unique_ptr<os::Pasteboard> m_pasteboard;
    std::unique_ptr<ClipboardDownloadWatcher> m_watcher;
};

void ClipboardDownloadWatcherTests::init()
{
    m_home = std::make_unique<TempHome>();
    m_server = std::make_unique<TestHttpServer>();
    m_files = std::make_unique<FileDownloadManager>();
    const QString folder = m_home->home() + QStringLiteral("/Downloads");
    m_files->setDestinationProvider([folder] { return folder; });
    m_pasteboard = std::make_unique<os::Pasteboard>();
    m_pasteboard->setString(QStringLiteral("https://before.example/already.zip"));
    m_watcher = std::make_unique<ClipboardDownloadWatcher>(m_pasteboard.get(), m_files.get());
}

void ClipboardDownloadWatcherTests::cleanup()
{
    m_watcher.reset();
    m_pasteboard.reset();
    m_files.reset();
    m_server.reset();
    m_home.reset();
}

void ClipboardDownloadWatcherTests::pasteboardRule_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<bool>("concealed");
    using L = QList<QByteArray>;
    QTest::newRow("plain text") << QStringList{} << L{} << false;
    QTest::newRow("concealed type") << QStringList{"org.nspasteboard.ConcealedType"} << L{""} << true;
    QTest::newRow("transient type") << QStringList{"org.nspasteboard.TransientType"} << L{"1"} << true;
    QTest::newRow("KDE hint secret") << QStringList{"x-kde-passwordManagerHint"} << L{"secret"} << true;
    QTest::newRow("KDE hint other") << QStringList{"x-kde-passwordManagerHint"} << L{"public"} << false;
    QTest::newRow("similar name") << QStringList{"org.nspasteboard.ConcealedTypes"} << L{""} << false;
    QTest::newRow("other type") << QStringList{"text/html"} << L{"<b>x</b>"} << false;
}

void ClipboardDownloadWatcherTests::pasteboardRule()
{
    QFETCH(QStringList, types);
    QFETCH(QList<QByteArray>, values);
    QFETCH(bool, concealed);
    QList<std::pair<QString, QByteArray>> extra;
    for (qsizetype i = 0; i < types.size(); ++i)
        extra.append({types.at(i), values.at(i)});
    std::unique_ptr<QMimeData> data(mime(QStringLiteral("hunter2"), extra));
    QCOMPARE(os::Pasteboard::isConcealedOrTransient(data.get()), concealed);
    QCOMPARE(os::Pasteboard::isConcealedOrTransient(nullptr), false);

    // The same through the clipboard itself.
    m_pasteboard->setMimeData(data.release());
    QCOMPARE(m_pasteboard->isConcealedOrTransient(), concealed);
    for (const QString& type : types)
        QVERIFY(m_pasteboard->types().contains(type));
}

void ClipboardDownloadWatcherTests::changeCountFollowsCopies()
{
    const int before = m_pasteboard->changeCount();
    m_pasteboard->setString(QStringLiteral("one"));
    m_pasteboard->setString(QStringLiteral("one"));
    QCOMPARE(m_pasteboard->changeCount(), before + 2);
    QCOMPARE(m_pasteboard->string(), std::optional<QString>(QStringLiteral("one")));
    m_pasteboard->setMimeData(mime(QString(), {{"image/png", "PNG"}}));
    QCOMPARE(m_pasteboard->string(), std::nullopt);
}

void ClipboardDownloadWatcherTests::whatWasThereBeforeIsNotOffered()
{
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::nullopt);
    m_pasteboard->setString(QStringLiteral("https://before.example/already.zip"));
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(QUrl("https://before.example/already.zip")));
}

void ClipboardDownloadWatcherTests::offersOnlySingleDirectFileLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("offered");
    QTest::newRow("listed extension") << "https://a.example/f.dmg" << "https://a.example/f.dmg";
    QTest::newRow("surrounding whitespace") << "\n  https://a.example/f.PDF \n" << "https://a.example/f.PDF";
    QTest::newRow("cloud download form") << "https://www.dropbox.com/s/x/file?dl=1" << "https://www.dropbox.com/s/x/file?dl=1";
    QTest::newRow("two links") << "https://a.example/1.zip https://a.example/2.zip" << "";
    QTest::newRow("link in a sentence") << "get https://a.example/f.zip now" << "";
    QTest::newRow("media page") << "https://video.example/watch?v=1" << "";
    QTest::newRow("not a link") << "hello" << "";
}

void ClipboardDownloadWatcherTests::offersOnlySingleDirectFileLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, offered);
    QSignalSpy spy(m_watcher.get(), &ClipboardDownloadWatcher::detectedURLChanged);
    m_pasteboard->setString(text);
    m_watcher->poll();
    if (offered.isEmpty()) {
        QCOMPARE(m_watcher->detectedURL(), std::nullopt);
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(QUrl(offered)));
        QCOMPARE(spy.count(), 1);
    }
}

void ClipboardDownloadWatcherTests::concealedCopyIsNotReadAndKeepsOffer()
{
    m_pasteboard->setString(QStringLiteral("https://a.example/first.zip"));
    m_watcher->poll();
    QSignalSpy spy(m_watcher.get(), &ClipboardDownloadWatcher::detectedURLChanged);
    m_pasteboard->setMimeData(mime(QStringLiteral("https://a.example/secret.zip"), {{"x-kde-passwordManagerHint", "secret"}}));
    m_watcher->poll();
    m_pasteboard->setMimeData(mime(QStringLiteral("https://a.example/temp.zip"), {{"org.nspasteboard.TransientType", ""}}));
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(QUrl("https://a.example/first.zip")));
    QCOMPARE(spy.count(), 0);
    // A plain copy after it is looked at as usual.
    m_pasteboard->setString(QStringLiteral("https://a.example/second.zip"));
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(QUrl("https://a.example/second.zip")));
}

void ClipboardDownloadWatcherTests::sameLinkTwicePublishesTwice()
{
    QSignalSpy spy(m_watcher.get(), &ClipboardDownloadWatcher::detectedURLChanged);
    for (int i = 0; i < 2; ++i) {
        m_pasteboard->setString(QStringLiteral("https://a.example/same.zip"));
        m_watcher->poll();
        m_watcher->poll(); // no new copy: nothing
    }
    QCOMPARE(spy.count(), 2);
}

void ClipboardDownloadWatcherTests::acceptHandsOverAndDismisses()
{
    Response stalled = Response::ok("x");
    stalled.stall = TestHttpServer::Stall::beforeHeaders;
    m_server->route("/first.zip", stalled);
    m_server->route("/second.zip", stalled);
    const QUrl first = m_server->url("/first.zip");
    const QUrl second = m_server->url("/second.zip");

    m_watcher->acceptDetected(); // nothing on offer
    QVERIFY(m_files->items().isEmpty());

    m_pasteboard->setString(first.toString());
    m_watcher->poll();
    m_watcher->acceptDetected();
    QCOMPARE(m_watcher->detectedURL(), std::nullopt);
    QCOMPARE(m_files->items().size(), 1);
    QCOMPARE(m_files->items().first().url, first);
    QCOMPARE(m_files->items().first().batchID, std::nullopt);
    QCOMPARE(m_files->items().first().filename, QStringLiteral("first.zip"));

    // The accepted link is not offered again until another is accepted.
    m_pasteboard->setString(first.toString());
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::nullopt);
    m_pasteboard->setString(second.toString());
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(second));
    m_pasteboard->setString(first.toString());
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(second)); // the earlier offer stays
    m_pasteboard->setString(second.toString());
    m_watcher->poll();
    m_watcher->acceptDetected();
    m_pasteboard->setString(first.toString());
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(first));
}

void ClipboardDownloadWatcherTests::acceptingDownloadingLinkAddsNoSecondItem()
{
    Response stalled = Response::ok("x");
    stalled.stall = TestHttpServer::Stall::beforeHeaders;
    m_server->route("/busy.iso", stalled);
    const QUrl link = m_server->url("/busy.iso");
    QVERIFY(m_files->enqueue(link));
    m_pasteboard->setString(link.toString());
    m_watcher->poll();
    QCOMPARE(m_watcher->detectedURL(), std::optional<QUrl>(link));
    m_watcher->acceptDetected();
    QCOMPARE(m_watcher->detectedURL(), std::nullopt);
    QCOMPARE(m_files->items().size(), 1);
}

void ClipboardDownloadWatcherTests::startPollsAndKeepsFirstTimer()
{
    QVERIFY(!m_watcher->isStarted());
    m_watcher->start(0.05);
    m_watcher->start(2.0);
    QCOMPARE(m_watcher->interval(), 50);
    m_pasteboard->setString(QStringLiteral("https://a.example/timed.7z"));
    QTRY_COMPARE(m_watcher->detectedURL(), std::optional<QUrl>(QUrl("https://a.example/timed.7z")));
}

void ClipboardDownloadWatcherTests::copyIsSeenAtOnceWithNoTimerRunning()
{
    // Whatever the interval, the watcher looks when the clipboard changes
    // and wakes the app for nothing in between.
    m_watcher->start(3600);
    QVERIFY(m_watcher->findChildren<QTimer*>().isEmpty());
    m_pasteboard->setString(QStringLiteral("https://a.example/at-once.iso"));
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->detectedURL(), std::optional<QUrl>(QUrl("https://a.example/at-once.iso")),
                              10000);
}

QTEST_MAIN(ClipboardDownloadWatcherTests)
#include "ClipboardDownloadWatcherTests.moc"
