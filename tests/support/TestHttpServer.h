#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QThread;

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for download, probe and
// installer tests. It runs in its own thread, so a test that blocks its main
// thread (waiting on a child process, say) is still served.
//
//   TestHttpServer server;
//   TestHttpServer::Response r = TestHttpServer::Response::ok(bytes);
//   r.etag = "\"v1\"";
//   server.route("/file.bin", r);
//   QUrl link = server.url("/file.bin");
//
// Every answer closes the connection (no keep-alive). GET and HEAD of a 200
// answer honour a single Range (`bytes=a-b`, `a-`, `-n`) with 206 and
// Content-Range, unless the response says ranges are ignored; If-Range with a
// validator that does not match gives the whole body with 200.
// Paths are matched without the query. Unknown paths answer 404.
class TestHttpServer {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QString path;       // decoded path, no query
        QByteArray target;  // the request target as sent (path and query)
        Headers headers;
        QByteArray body;
        // Case-insensitive; empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    enum class Stall {
        none,
        beforeHeaders, // accept the request, then send nothing at all
        afterHeaders,  // send the headers and `stallAfterBytes` of the body, then nothing
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QByteArray etag;               // sent as given, quotes included: "\"abc\""
        QByteArray lastModified;       // sent as given; see httpDate()
        QByteArray contentDisposition; // raw header value: `attachment; filename*=UTF-8''a%20b.zip`
        QByteArray location;           // for redirects
        Headers extraHeaders;

        bool honourRanges = true;   // false: Range is ignored and the whole body comes with 200
        int headStatus = 0;         // answer HEAD with this status and no body (405: HEAD refused)
        bool sendContentLength = true; // false: the body ends when the connection closes

        // Slow answers.
        int delayBeforeHeadersMs = 0;
        int bytesPerSecond = 0;  // sent in small slices twenty times a second
        int chunkDelayMs = 0;    // or: `chunkSize` bytes, then this pause, and so on
        int chunkSize = 1024;

        // Stalled or broken answers. A stall holds the connection open until
        // the server is destroyed or the client goes away.
        Stall stall = Stall::none;
        qint64 stallAfterBytes = 0;
        qint64 closeAfterBytes = -1; // >= 0: drop the connection after this much of the body

        static Response ok(const QByteArray& body, const QByteArray& contentType = "application/octet-stream");
        static Response withStatus(int code, const QByteArray& body = {});
        static Response redirect(int code, const QByteArray& location);
    };

    using Handler = std::function<Response(const Request&)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port><path>; `path` should start with "/".
    QUrl url(const QString& path) const;

    // A fixed answer for a path (replaces an earlier route for it).
    void route(const QString& path, const Response& response);
    // A computed answer; the handler runs on the server's thread.
    void route(const QString& path, Handler handler);
    void removeRoute(const QString& path);
    // Serves the files below `folder` under `prefix` ("/files" → /files/a.txt),
    // with ETag and Last-Modified from each file's size and time.
    void serveFolder(const QString& prefix, const QString& folder);

    // Every request received so far, oldest first.
    QList<Request> requests() const;
    QList<Request> requests(const QString& path) const;
    int requestCount(const QString& path = {}) const;
    void clearRequests();

    // An HTTP date ("Wed, 16 Dec 2026 05:00:00 GMT").
    static QByteArray httpDate(const QDateTime& time);

    // Used by the server thread.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    class Worker;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
};
