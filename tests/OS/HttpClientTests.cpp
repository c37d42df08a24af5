/*
 * Drives the HTTP client against a local test server and checks what a caller sees: status,
 * headers, body, error kind and error text. Replies are raw pointers that the caller owns, and
 * they finish through the event loop, so the tests wait for `finished` before they read a result.
 * The last test takes the network module away, follows one sentence through the callers built on
 * the client, then puts the module back and uses the same client again.
 */
#include "App/AppUpdater.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/LinkProbe.h"
#include "OS/HttpClient.h"
#include "OS/HttpReply.h"
#include "OS/ModuleLoader.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "TestHttpServer.h"
#include "Tools/ToolDownloader.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Sends `request` and waits for its end; the reply stays the caller's to read.
os::HttpReply* sendAndWait(os::HttpClient& client, const os::HttpRequest& request)
{
    os::HttpReply* reply = client.send(request);
    // Attaching the spy after `send` loses nothing: the signal needs the event loop, which first
    // runs inside `wait`.
    QSignalSpy finished(reply, &os::HttpReply::finished);
    // `wait` returns false on a timeout, and the second test covers a signal that was already
    // recorded. A timeout only warns; the unfinished reply then fails the caller's own checks.
    if (!finished.wait(30000) && finished.isEmpty())
        qWarning("no answer within 30 s");
    return reply;
}

os::HttpRequest requestFor(const QUrl& url, os::HttpRequest::Method method = os::HttpRequest::Method::get)
{
    os::HttpRequest request;
    request.url = url;
    request.method = method;
    return request;
}

} // namespace

// Each slot builds its own server and client, so routes and request counts never carry over from
// one test to the next.
class HttpClientTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersArriveAsTheServerSentThem()
    {
        TestHttpServer server;
        TestHttpServer::Response file = TestHttpServer::Response::ok("0123456789", "text/plain");
        file.etag = "\"v1\"";
        file.extraHeaders = {{"Set-Cookie", "session=abc"}};
        server.route("/file.txt", file);
        server.route("/moved", TestHttpServer::Response::redirect(302, server.url("/file.txt").toString().toUtf8()));
        server.route("/echo", [](const TestHttpServer::Request& r) {
            // Method, content type and body come back in one line, so a single comparison shows
            // that all three arrived.
            return TestHttpServer::Response::ok(r.method + ' ' + r.header("Content-Type") + ' ' + r.body);
        });
        os::HttpClient client;

        // A ranged GET: status, headers, length and body as sent; a missing header is none, not empty.
        os::HttpRequest ranged = requestFor(server.url("/file.txt"));
        // The ten digits make offsets readable: from byte 4 on, "456789" is left, six bytes, told
        // as 4-9/10.
        ranged.headers = {{"Range", "bytes=4-"}, {"Accept", "text/plain"}};
        std::unique_ptr<os::HttpReply> reply(sendAndWait(client, ranged));
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), os::HttpError::none);
        QVERIFY(reply->errorString().isEmpty());
        QCOMPARE(reply->status(), 206);
        QCOMPARE(reply->header("ETag"), QByteArray("\"v1\""));
        QCOMPARE(reply->header("Content-Range"), QByteArray("bytes 4-9/10"));
        QCOMPARE(reply->header("X-Nothing"), std::nullopt);
        QCOMPARE(reply->contentLength(), 6);
        QCOMPARE(reply->readAll(), QByteArray("456789"));
        QCOMPARE(server.requests("/file.txt").last().header("Accept"), QByteArray("text/plain"));

        // HEAD has the head only; redirects are followed and the final address told;
        // the cookie the server set is never sent back.
        reply.reset(sendAndWait(client, requestFor(server.url("/moved"), os::HttpRequest::Method::head)));
        QCOMPARE(reply->status(), 200);
        QCOMPARE(reply->url(), server.url("/file.txt"));
        // The length is what a GET would have carried, though a HEAD answer brings no body.
        QCOMPARE(reply->contentLength(), 10);
        QVERIFY(reply->readAll().isEmpty());
        // This covers the requests made after the cookie was first set, the redirect and its
        // target included.
        for (const TestHttpServer::Request& sent : server.requests())
            QVERIFY(!sent.hasHeader("Cookie"));

        // POST sends its body and headers.
        os::HttpRequest post = requestFor(server.url("/echo"), os::HttpRequest::Method::post);
        post.headers = {{"Content-Type", "application/json"}};
        post.body = "{\"a\":1}";
        reply.reset(sendAndWait(client, post));
        QCOMPARE(reply->status(), 200);
        QCOMPARE(reply->readAll(), QByteArray("POST application/json {\"a\":1}"));
    }

    void failuresSayWhatHappened()
    {
        TestHttpServer server;
        TestHttpServer::Response cut = TestHttpServer::Response::ok(QByteArray(4096, 'x'));
        // The body has 4096 bytes but the server closes after 1000, so the transfer ends
        // incomplete.
        cut.closeAfterBytes = 1000;
        server.route("/cut", cut);
        TestHttpServer::Response stalled = TestHttpServer::Response::ok("late");
        stalled.stall = TestHttpServer::Stall::beforeHeaders;
        server.route("/stall", stalled);
        os::HttpClient client;

        std::unique_ptr<os::HttpReply> reply(sendAndWait(client, requestFor(server.url("/missing"))));
        QCOMPARE(reply->status(), 404);
        // An HTTP error status counts as a failure too: the reply keeps the 404 and also has an
        // error kind and a text.
        QCOMPARE(reply->error(), os::HttpError::other);
        QVERIFY(!reply->errorString().isEmpty());

        reply.reset(sendAndWait(client, requestFor(server.url("/cut"))));
        QCOMPARE(reply->error(), os::HttpError::remoteClosed);

        // Without a byte for the transfer limit, the request ends as canceled.
        os::HttpRequest limited = requestFor(server.url("/stall"));
        limited.transferTimeoutMs = 300;
        reply.reset(sendAndWait(client, limited));
        QCOMPARE(reply->status(), std::nullopt);
        QCOMPARE(reply->error(), os::HttpError::canceled);

        // Aborting ends it at once, with one `finished`.
        reply.reset(client.send(requestFor(server.url("/stall"))));
        QSignalSpy finished(reply.get(), &os::HttpReply::finished);
        // The timed-out request above was the first on this route, so this one makes two. Waiting
        // for it means the abort hits a request the server already has.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/stall"), 2, 30000);
        QVERIFY(!reply->isFinished());
        reply->abort();
        // No event loop runs between the abort and this check, so `abort` has to emit the signal
        // itself before it returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), os::HttpError::canceled);
        // Gives a second, late `finished` time to show up.
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);

        // A connection nobody accepts.
        reply.reset(sendAndWait(client, requestFor(QUrl(QStringLiteral("http://127.0.0.1:1/x")))));
        QCOMPARE(reply->error(), os::HttpError::refused);
        QVERIFY(reply->errorString().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    }

    void withoutItsModuleEveryCallerSaysWhy()
    {
        // The network library is opened with its module on the first
        // request; without the module every request fails, saying which
        // part is missing, and each caller passes that sentence on.
        TempHome home;
        TestHttpServer server;
        server.route("/file.bin", TestHttpServer::Response::ok("data"));
        QTemporaryDir empty;
        // An empty folder as the sole search place means the module cannot be found.
        os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
        // A failed check returns from the test early; the guard still resets the folders, or later
        // tests would run without a network.
        const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
        const QString sentence = QString::fromUtf8("Network access isn\u2019t available: its part of Corvane, "
                                                   "\u201clibcorvane-net.so\u201d, wasn\u2019t found. "
                                                   "Reinstalling Corvane puts it back.");

        os::HttpClient client;
        os::HttpReply* reply = client.send(requestFor(server.url("/file.bin")));
        // `finished` comes from the event loop, never before `send` returns.
        QSignalSpy finished(reply, &os::HttpReply::finished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(reply->error(), os::HttpError::unavailable);
        QCOMPARE(reply->errorString(), sentence);
        QCOMPARE(reply->status(), std::nullopt);

        FileDownloadManager downloads;
        downloads.setDestinationProvider([&home] { return home.file("Downloads"); });
        QVERIFY(downloads.enqueue(server.url("/file.bin")));
        QTRY_VERIFY(downloads.items().first().state.is(FileDownloadItem::State::Kind::failed));
        QCOMPARE(downloads.items().first().state.message, sentence);

        ToolDownloader tool(nullptr);
        std::optional<ToolDownloader::FileResult> toolResult;
        tool.download(server.url("/file.bin"), home.home(), [&](const ToolDownloader::FileResult& r) { toolResult = r; });
        QTRY_VERIFY(toolResult);
        QCOMPARE(toolResult->error(), sentence);
        // The tool downloader may leave no hidden working file behind after a failure.
        QCOMPARE(QDir(home.home()).entryList({QStringLiteral(".qor-tool-*")}, QDir::Files | QDir::Hidden), QStringList());

        auto& defaults = os::UserDefaults::standard();
        defaults.set(AppUpdater::keyFeedURL, server.url("/feed.json").toString());
        AppUpdater updater(defaults, QStringLiteral("0.9.2"));
        QSignalSpy checked(&updater, &AppUpdater::checkFinished);
        updater.checkForUpdates();
        QTRY_COMPARE(checked.size(), 1);
        // The updater puts its own words before the sentence; the two downloaders above pass it on
        // unchanged.
        QCOMPARE(checked.first().first().value<AppUpdater::Result>().message,
                 QStringLiteral("Couldn't check for updates: ") + sentence);

        bool probed = false;
        // The probe reports failure as an empty result, so there is no sentence to compare here.
        LinkProbe::probe(server.url("/file.bin"), 10, this, [&](std::optional<LinkProbe::Result> r) {
            probed = true;
            QVERIFY(!r);
        });
        QTRY_VERIFY(probed);
        QCOMPARE(server.requestCount(), 0); // nothing reached the network

        // Once the module is back, the same client reaches the server.
        os::ModuleLoader::setSearchFoldersForTesting({});
        // This client already failed once without the module, so a failed opening must not be
        // remembered for good.
        std::unique_ptr<os::HttpReply> again(sendAndWait(client, requestFor(server.url("/file.bin"))));
        QCOMPARE(again->readAll(), QByteArray("data"));
    }
};

QTEST_GUILESS_MAIN(HttpClientTests)
#include "HttpClientTests.moc"
