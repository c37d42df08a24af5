/*
 * Checks the test HTTP server from the client side, so that other tests can rely on its ranges,
 * redirects, stalls, speed limits and folder serving. Each test sets up a route on the shared
 * server, asks for it, and compares status, headers and body with what the route was told to send.
 * Most requests go through fetch, which turns an asynchronous reply into a plain value; rawRequest
 * is used where the client library would alter the request or where this thread must not run an
 * event loop. The bodies come mainly from sample, whose content shows which bytes were sent.
 */
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A copy of what a reply held, so it can be used after the reply is deleted. The status stays 0
// when no status line was received.
struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QUrl finalUrl;
    // HTTP header names ignore case, so fetch stores them in lower case and the lookup does the
    // same. A missing header gives an empty array, just like one that was sent empty.
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

// Blocks the caller by running a local event loop until the reply finishes or five seconds pass.
// After a timeout the answer holds whatever has arrived so far, with no error set by the timeout
// itself.
Answer fetch(QNetworkAccessManager& nam, QNetworkRequest request, const QByteArray& verb = "GET")
{
    QNetworkReply* reply = nam.sendCustomRequest(request, verb);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a timer still pending when fetch returns is
    // dropped with it.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.error = reply->error();
    a.finalUrl = reply->url();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        a.headers.insert(name.toLower(), value);
    reply->deleteLater();
    return a;
}

// One request written by hand on a blocking socket; the whole answer.
QByteArray rawRequest(quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection gives an empty answer, which the callers' checks on the first bytes then
    // reject.
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    // No length is parsed: reading goes on until the server closes the connection or stays quiet
    // for two seconds.
    while (socket.waitForReadyRead(2000))
        reply += socket.readAll();
    return reply;
}

// Repeats the alphabet, so a slice taken at a wrong offset usually shows in the comparison. Byte
// 90 is letter 90 % 26 = 12, an m, and so sample(100).mid(90) starts with m.
QByteArray sample(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char('a' + i % 26));
    return out;
}

} // namespace

// One server and one client serve all the tests, so routes and logged requests remain from one
// test to the next. The tests avoid clashes by using paths of their own; a test that reads the
// whole log clears it first.
class TestHttpServerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void range_data();
    void range();
    void ifRange_data();
    void ifRange();
    void headAndRefusedHead();
    void redirectIsFollowedAndLogged();
    void unknownPathIs404();
    void stalls();
    void slowAnswerTakesItsTime();
    void servesFolderButNothingOutside();
    void answersWhileMainThreadBlocks();

private:
    TestHttpServer m_server;
    QNetworkAccessManager m_nam;
};

void TestHttpServerTests::range_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");
    const QByteArray all = sample(100);
    // Both ends of a range are inclusive, so 10-19 is ten bytes.
    QTest::newRow("first-last") << QByteArray("bytes=10-19") << 206 << all.mid(10, 10) << QByteArray("bytes 10-19/100");
    QTest::newRow("open end") << QByteArray("bytes=90-") << 206 << all.mid(90) << QByteArray("bytes 90-99/100");
    // A range without a start counts from the end: the last 5 of 100 bytes are 95 to 99.
    QTest::newRow("suffix") << QByteArray("bytes=-5") << 206 << all.right(5) << QByteArray("bytes 95-99/100");
    QTest::newRow("last clipped") << QByteArray("bytes=95-500") << 206 << all.mid(95) << QByteArray("bytes 95-99/100");
    // Byte 99 is the last one, so a start at 100 cannot be met. The 416 answer then gives only the
    // total size.
    QTest::newRow("beyond end") << QByteArray("bytes=100-") << 416 << QByteArray() << QByteArray("bytes */100");
    // A request for several ranges is answered with the whole body, which HTTP permits, rather
    // than in several parts.
    QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << 200 << all << QByteArray();
    QTest::newRow("none") << QByteArray() << 200 << all << QByteArray();
}

void TestHttpServerTests::range()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);
    m_server.route(QStringLiteral("/r.bin"), TestHttpServer::Response::ok(sample(100)));
    QNetworkRequest request(m_server.url(QStringLiteral("/r.bin")));
    // The row without a range has to send no Range header at all, not an empty one.
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    const Answer a = fetch(m_nam, request);
    QCOMPARE(a.status, status);
    QCOMPARE(a.body, body);
    QCOMPARE(a.header("Content-Range"), contentRange);
}

void TestHttpServerTests::ifRange_data()
{
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<bool>("honourRanges");
    QTest::addColumn<int>("status");
    QTest::newRow("etag matches") << QByteArray("\"v1\"") << true << 206;
    // This must be the same moment that ifRange gives the route as its last change, or the row
    // would test a mismatch.
    QTest::newRow("date matches") << TestHttpServer::httpDate(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)) << true << 206;
    QTest::newRow("etag differs") << QByteArray("\"v0\"") << true << 200;
    // If-Range needs a strong match, so a weak tag leads to the full body even though the quoted
    // part is equal.
    QTest::newRow("weak etag") << QByteArray("W/\"v1\"") << true << 200;
    QTest::newRow("ranges ignored") << QByteArray("\"v1\"") << false << 200;
}

void TestHttpServerTests::ifRange()
{
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, honourRanges);
    QFETCH(int, status);
    TestHttpServer::Response r = TestHttpServer::Response::ok(sample(50));
    r.etag = "\"v1\"";
    r.lastModified = TestHttpServer::httpDate(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    r.honourRanges = honourRanges;
    m_server.route(QStringLiteral("/v.bin"), r);
    QNetworkRequest request(m_server.url(QStringLiteral("/v.bin")));
    request.setRawHeader("Range", "bytes=20-");
    request.setRawHeader("If-Range", ifRange);
    const Answer a = fetch(m_nam, request);
    QCOMPARE(a.status, status);
    // A validator that holds gives the 30 bytes from offset 20; otherwise the range is dropped and
    // all 50 are sent.
    QCOMPARE(a.body, status == 206 ? sample(50).mid(20) : sample(50));
    QCOMPARE(a.header("ETag"), QByteArray("\"v1\""));
    QCOMPARE(a.header("Last-Modified"), QByteArray("Fri, 02 Jan 2026 03:04:05 GMT"));
}

void TestHttpServerTests::headAndRefusedHead()
{
    TestHttpServer::Response r = TestHttpServer::Response::ok(sample(30), "video/mp4");
    r.contentDisposition = "attachment; filename*=UTF-8''clip%20one.mp4";
    m_server.route(QStringLiteral("/h.mp4"), r);
    const Answer head = fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/h.mp4"))), "HEAD");
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
    // HEAD announces the length that a GET would have, although no body follows.
    QCOMPARE(head.header("Content-Length"), QByteArray("30"));
    QCOMPARE(head.header("Content-Type"), QByteArray("video/mp4"));
    QCOMPARE(head.header("Content-Disposition"), r.contentDisposition);

    r.headStatus = 405;
    // Routing the same path again replaces the earlier response.
    m_server.route(QStringLiteral("/h.mp4"), r);
    QCOMPARE(fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/h.mp4"))), "HEAD").status, 405);
    // The refusal applies to HEAD alone; a GET on the same route still delivers the body.
    QCOMPARE(fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/h.mp4")))).body, sample(30));
    const auto log = m_server.requests(QStringLiteral("/h.mp4"));
    // The log also holds the first HEAD from before the route changed, so the refused one is at
    // index 1.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(1).method, QByteArray("HEAD"));
    QCOMPARE(log.at(2).method, QByteArray("GET"));
}

void TestHttpServerTests::redirectIsFollowedAndLogged()
{
    m_server.route(QStringLiteral("/final"), TestHttpServer::Response::ok("done"));
    // One hop gives a bare path and the other a full address, so both forms of Location are
    // followed.
    m_server.route(QStringLiteral("/hop"), TestHttpServer::Response::redirect(307, "/final"));
    m_server.route(QStringLiteral("/start"), TestHttpServer::Response::redirect(302, m_server.url(QStringLiteral("/hop")).toEncoded()));
    m_server.clearRequests();
    const Answer a = fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/start?x=1"))));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body, QByteArray("done"));
    QCOMPARE(a.finalUrl, m_server.url(QStringLiteral("/final")));
    const auto log = m_server.requests();
    // The client may send a redirected request twice when the server closes
    // each connection, so only the order of distinct paths is certain.
    QStringList paths;
    // Merges neighbouring repeats: /start, /hop, /hop, /final becomes three entries.
    for (const auto& r : log) {
        if (paths.isEmpty() || paths.last() != r.path)
            paths.append(r.path);
    }
    QCOMPARE(paths, QStringList({"/start", "/hop", "/final"}));
    // The target keeps the query as it was sent, while the path used for finding the route has
    // none.
    QCOMPARE(log.at(0).target, QByteArray("/start?x=1"));
    QCOMPARE(log.at(0).path, QStringLiteral("/start"));
    QVERIFY(log.at(0).header("host").startsWith("127.0.0.1:"));
}

void TestHttpServerTests::unknownPathIs404()
{
    const Answer a = fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/nothing-here"))));
    QCOMPARE(a.status, 404);
    QCOMPARE(a.error, QNetworkReply::ContentNotFoundError);
    m_server.route(QStringLiteral("/boom"), TestHttpServer::Response::withStatus(500));
    QCOMPARE(fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/boom")))).status, 500);
}

void TestHttpServerTests::stalls()
{
    TestHttpServer::Response afterHeaders = TestHttpServer::Response::ok(sample(1000));
    afterHeaders.stall = TestHttpServer::Stall::afterHeaders;
    afterHeaders.stallAfterBytes = 10;
    m_server.route(QStringLiteral("/stall-body"), afterHeaders);
    TestHttpServer::Response silent = TestHttpServer::Response::ok(sample(10));
    silent.stall = TestHttpServer::Stall::beforeHeaders;
    m_server.route(QStringLiteral("/stall-all"), silent);

    QNetworkReply* body = m_nam.get(QNetworkRequest(m_server.url(QStringLiteral("/stall-body"))));
    QNetworkReply* all = m_nam.get(QNetworkRequest(m_server.url(QStringLiteral("/stall-all"))));
    // The spies are in place before the event loop runs again, so no header signal can slip by.
    QSignalSpy bodyHeaders(body, &QNetworkReply::metaDataChanged);
    QSignalSpy allHeaders(all, &QNetworkReply::metaDataChanged);
    QTRY_COMPARE(body->bytesAvailable(), qint64(10));
    // Waits a little longer so that a server which does not really stall has time to send an
    // eleventh byte or the missing headers.
    QTest::qWait(300);
    QCOMPARE(body->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(!body->isFinished());
    QCOMPARE(body->bytesAvailable(), qint64(10));
    QCOMPARE(allHeaders.count(), 0);
    QVERIFY(!all->isFinished());
    // Neither reply would end by itself, so both are aborted before they are deleted.
    body->abort();
    all->abort();
    delete body;
    delete all;
}

void TestHttpServerTests::slowAnswerTakesItsTime()
{
    TestHttpServer::Response r = TestHttpServer::Response::ok(sample(2000));
    r.bytesPerSecond = 8000; // about a quarter of a second
    m_server.route(QStringLiteral("/slow"), r);
    QElapsedTimer clock;
    clock.start();
    const Answer a = fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/slow"))));
    QCOMPARE(a.body, sample(2000));
    // 2000 bytes at 8000 a second take 250 ms; the limit of 180 leaves room for coarse timing.
    QVERIFY2(clock.elapsed() >= 180, qPrintable(QString::number(clock.elapsed())));

    TestHttpServer::Response cut = TestHttpServer::Response::ok(sample(2000));
    cut.closeAfterBytes = 100;
    m_server.route(QStringLiteral("/cut"), cut);
    const Answer c = fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/cut"))));
    QCOMPARE(c.body.size(), 100);
    // The connection ends after 100 of 2000 bytes, and the client must report that as an error,
    // not as a short success.
    QVERIFY(c.error != QNetworkReply::NoError);
}

void TestHttpServerTests::servesFolderButNothingOutside()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("pub/sub"));
    // The space in the name travels as %20, so the server has to decode the path before it looks
    // for the file.
    QFile f(dir.path() + QStringLiteral("/pub/sub/a b.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    // Lies beside the served folder, so only a path that climbs out of it could reach this file.
    QFile secret(dir.path() + QStringLiteral("/secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("no");
    secret.close();
    m_server.serveFolder(QStringLiteral("/files"), dir.path() + QStringLiteral("/pub"));

    const Answer a = fetch(m_nam, QNetworkRequest(m_server.url(QStringLiteral("/files/sub/a b.txt"))));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body, QByteArray("hello"));
    QVERIFY(!a.header("ETag").isEmpty());
    QVERIFY(!a.header("Last-Modified").isEmpty());

    // Sent by hand: QUrl would normalise the "..".
    const QByteArray reply = rawRequest(m_server.port(), "/files/../secret.txt");
    QVERIFY2(reply.startsWith("HTTP/1.1 404"), reply.constData());
}

void TestHttpServerTests::answersWhileMainThreadBlocks()
{
    m_server.route(QStringLiteral("/blocking"), TestHttpServer::Response::ok("served"));
    // The blocking socket keeps this thread from serving anything itself.
    const QByteArray reply = rawRequest(m_server.port(), "/blocking");
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(reply.endsWith("\r\n\r\nserved"));
}

QTEST_GUILESS_MAIN(TestHttpServerTests)
#include "TestHttpServerTests.moc"
