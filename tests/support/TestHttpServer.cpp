/*
 * Answers HTTP requests from fixed responses, handler functions or files on disk, on a thread of
 * its own. The test's thread edits routes and folders and reads the log through `Shared`, under
 * its mutex, while the server's thread runs the worker, which makes one `Connection` per accepted
 * socket. A connection buffers input until a whole request is there, asks `Shared::answer` for a
 * response, works out status, range and headers, then sends the body in slices. Delays, stalls and
 * cuts are played out there, from the connection's own copy of the response.
 */
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QLocale>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <limits>
#include <optional>
#include <sys/socket.h>
#include <variant>

// Held by shared_ptr from the server object, the worker and each connection. `mutex` guards the
// three containers, as the test changes them while the server's thread looks requests up. It is
// not recursive: code holding it must not call a method that locks it again.
struct TestHttpServer::Shared {
    mutable QMutex mutex;
    QHash<QString, std::variant<Response, Handler>> routes;
    QList<QPair<QString, QString>> folders; // prefix, folder
    QList<Request> log;

    Response answer(const Request& request);
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unlisted code still gets a complete status line: 418 goes out as "418 Status".
    default: return "Status";
    }
}

// A single byte range resolved against a body of `length` bytes.
struct ByteRange {
    // Both ends are inclusive: 2 to 5 is four bytes.
    qint64 first = 0;
    qint64 last = 0;
};

// nullopt: no usable Range header (absent, several ranges, or malformed) — the
// whole body is sent. A range that starts beyond the end yields first > last.
std::optional<ByteRange> parseRange(const QByteArray& header, qint64 length, bool* unsatisfiable)
{
    *unsatisfiable = false;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return std::nullopt;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    bool okA = true, okB = true;
    ByteRange r;
    // "bytes=-3" of a 10-byte body gives 7 to 9. A suffix longer than the body, such as -50, is
    // clamped to 0 to 9.
    if (a.isEmpty()) { // suffix: the last n bytes
        const qint64 n = b.toLongLong(&okB);
        if (!okB || n < 0)
            return std::nullopt;
        // Zero bytes, or a suffix of an empty body, selects nothing. The flag makes the caller
        // answer 416 instead of sending the whole body.
        if (n == 0 || length == 0) {
            *unsatisfiable = true;
            return std::nullopt;
        }
        r.first = qMax<qint64>(0, length - n);
        r.last = length - 1;
        return r;
    }
    r.first = a.toLongLong(&okA);
    // An open end starts as the largest qint64 so that it passes the order check; the clamp at the
    // end brings it down: "bytes=4-" of 10 bytes gives 4 to 9.
    r.last = b.isEmpty() ? std::numeric_limits<qint64>::max() : b.toLongLong(&okB);
    if (!okA || !okB || r.first < 0 || r.last < r.first)
        return std::nullopt;
    // A reversed range such as "5-2" has already left above with the flag unset, so it gets the
    // whole body. A start at or past the end (10 of 10 bytes) sets the flag instead, and no range
    // with first > last is returned.
    if (r.first >= length) {
        *unsatisfiable = true;
        return std::nullopt;
    }
    r.last = qMin(r.last, length - 1);
    return r;
}

QString percentDecodedPath(const QByteArray& target)
{
    QByteArray path = target;
    // The query is cut before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" becomes "/a?b".
    const qsizetype q = path.indexOf('?');
    if (q >= 0)
        path.truncate(q);
    return QUrl::fromPercentEncoding(path);
}

} // namespace

QByteArray TestHttpServer::Request::header(const QByteArray& name) const
{
    // With repeated headers the first one wins; the others can be read from `headers`.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool TestHttpServer::Request::hasHeader(const QByteArray& name) const
{
    // Tells an absent header from one sent with an empty value, which `header` cannot.
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

TestHttpServer::Response TestHttpServer::Response::ok(const QByteArray& body, const QByteArray& contentType)
{
    Response r;
    r.body = body;
    r.contentType = contentType;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::withStatus(int code, const QByteArray& body)
{
    Response r;
    r.status = code;
    r.body = body;
    r.contentType = "text/plain";
    return r;
}

TestHttpServer::Response TestHttpServer::Response::redirect(int code, const QByteArray& location)
{
    Response r = withStatus(code);
    r.location = location;
    return r;
}

QByteArray TestHttpServer::httpDate(const QDateTime& time)
{
    // The C locale keeps day and month names English whatever the system's language, and the time
    // is turned into UTC first because "GMT" is appended as plain text.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}

TestHttpServer::Response TestHttpServer::Shared::answer(const Request& request)
{
    // The route is copied out under the lock and used after it is released. A handler can
    // therefore call `route` or `requests` on the server without deadlocking, and a route removed
    // meanwhile does not affect this answer.
    std::variant<Response, Handler> found;
    bool haveRoute = false;
    QString fileToServe;
    {
        QMutexLocker lock(&mutex);
        // Logged before the lookup, so requests that end in 404 are counted too.
        log.append(request);
        const auto it = routes.constFind(request.path);
        if (it != routes.constEnd()) {
            found = *it;
            haveRoute = true;
        } else {
            // Folders are tried only when no exact route matches, in the order they were added,
            // and the first matching prefix decides. The added slash keeps "/files" from matching
            // "/filesystem/a".
            for (const auto& [prefix, folder] : folders) {
                if (!request.path.startsWith(prefix + QLatin1Char('/')))
                    continue;
                // cleanPath keeps the answer inside the folder ("/files/../x" → outside → 404).
                const QString relative = QDir::cleanPath(request.path.mid(prefix.size()));
                if (relative.startsWith(QLatin1String("/..")) || relative == QLatin1String("/"))
                    break;
                // `relative` still begins with its slash: "/files/a.txt" under "/files" leaves
                // "/a.txt", which is appended to the folder.
                fileToServe = folder + relative;
                break;
            }
        }
    }
    if (haveRoute) {
        if (auto* handler = std::get_if<Handler>(&found))
            return (*handler)(request);
        return std::get<Response>(found);
    }
    const QFileInfo info(fileToServe);
    if (fileToServe.isEmpty() || !info.isFile())
        return Response::withStatus(404, "Not Found");
    QFile file(fileToServe);
    if (!file.open(QIODevice::ReadOnly))
        return Response::withStatus(403, "Forbidden");
    Response r = Response::ok(file.readAll());
    const QDateTime modified = info.lastModified();
    r.lastModified = httpDate(modified);
    // Size and modification time in hex, in quotes: a 255-byte file gives "ff-" and then the
    // milliseconds. A change to either gives a new tag.
    r.etag = '"' + QByteArray::number(info.size(), 16) + '-' +
             QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '"';
    return r;
}

// One accepted connection: reads one request, answers it, closes.
namespace {

class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, std::shared_ptr<TestHttpServer::Shared> shared, QObject* parent)
        : QObject(parent), m_socket(socket), m_shared(std::move(shared))
    {
        // As a child, the socket is deleted with the connection, which deletes itself once the
        // socket disconnects.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(&m_timer, &QTimer::timeout, this, &Connection::sendSlice);
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them, so the buffer is read once by hand.
        onReadyRead();
    }

private:
    void onReadyRead()
    {
        if (m_answered) {
            m_socket->readAll(); // input after the request is read and dropped
            return;
        }
        // A request can arrive in any number of parts. Each call appends to the buffer and parses
        // again from the start until the blank line and the whole body are there.
        m_buffer += m_socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        TestHttpServer::Request request;
        // Splitting on '\n' leaves a '\r' at the end of each line, which `trimmed` takes off.
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        // Without a method and a target the connection is closed with no answer, and the request
        // is not logged.
        if (first.size() < 2) {
            m_answered = true;
            m_socket->disconnectFromHost();
            return;
        }
        request.method = first.at(0);
        request.target = first.at(1);
        request.path = percentDecodedPath(request.target);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // A missing or non-numeric Content-Length converts to 0, so the request then counts as
        // complete at the blank line.
        const qint64 bodyLength = request.header("Content-Length").toLongLong();
        if (m_buffer.size() - (end + 4) < bodyLength)
            return; // wait for the rest of the body
        request.body = m_buffer.mid(end + 4, bodyLength);
        m_answered = true;
        respond(request);
    }

    void respond(const TestHttpServer::Request& request)
    {
        // Kept as a member because slices sent later from the timer still read its stall and cut
        // settings.
        m_response = m_shared->answer(request);
        const TestHttpServer::Response& r = m_response;
        const bool head = request.method == "HEAD";
        int status = r.status;
        QByteArray body = r.body;
        QByteArray contentRange;

        // `headStatus` goes first, so a refused HEAD never reaches the range handling. Clearing
        // the body makes its Content-Length 0.
        if (head && r.headStatus != 0) {
            status = r.headStatus;
            body.clear();
        } else if (status == 200 && r.honourRanges && request.hasHeader("Range")) {
            // Without If-Range the range always applies. Otherwise the value must equal the ETag
            // or the date as text; a weak tag (W/) never matches, and a mismatch leaves status 200
            // and the whole body.
            const QByteArray ifRange = request.header("If-Range");
            const bool validatorMatches = ifRange.isEmpty() ||
                                          (!r.etag.isEmpty() && ifRange == r.etag && !ifRange.startsWith("W/")) ||
                                          (!r.lastModified.isEmpty() && ifRange == r.lastModified);
            if (validatorMatches) {
                bool unsatisfiable = false;
                const qint64 length = r.body.size();
                if (const auto range = parseRange(request.header("Range"), length, &unsatisfiable)) {
                    status = 206;
                    // "bytes=2-5" of 10 bytes takes 4 bytes from offset 2 and reports "bytes
                    // 2-5/10".
                    body = r.body.mid(range->first, range->last - range->first + 1);
                    contentRange = "bytes " + QByteArray::number(range->first) + '-' +
                                   QByteArray::number(range->last) + '/' + QByteArray::number(length);
                } else if (unsatisfiable) {
                    status = 416;
                    body.clear();
                    contentRange = "bytes */" + QByteArray::number(length);
                }
            }
        }

        QByteArray head_ = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        // Empty values are left out, so unset response fields produce no header line.
        auto add = [&head_](const QByteArray& name, const QByteArray& value) {
            if (!value.isEmpty())
                head_ += name + ": " + value + "\r\n";
        };
        add("Content-Type", r.contentType);
        // Counts the full body, not the part that a stall or cut lets through, so the client can
        // tell that bytes are missing. For a HEAD without `headStatus` it is the length a GET
        // would have had, since the body is only dropped below.
        if (r.sendContentLength)
            head_ += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (r.honourRanges && r.status == 200)
            add("Accept-Ranges", "bytes");
        add("Content-Range", contentRange);
        add("ETag", r.etag);
        add("Last-Modified", r.lastModified);
        add("Content-Disposition", r.contentDisposition);
        add("Location", r.location);
        for (const auto& [name, value] : r.extraHeaders)
            add(name, value);
        head_ += "Connection: close\r\n\r\n";

        m_head = head_;
        m_body = head ? QByteArray() : body;
        if (r.stall == TestHttpServer::Stall::beforeHeaders)
            return; // hold the connection open and say nothing
        // With `this` as context the timer is cancelled if the client leaves and the connection is
        // deleted during the delay.
        if (r.delayBeforeHeadersMs > 0)
            QTimer::singleShot(r.delayBeforeHeadersMs, this, &Connection::sendHeadersAndBody);
        else
            sendHeadersAndBody();
    }

    void sendHeadersAndBody()
    {
        m_socket->write(m_head);
        const TestHttpServer::Response& r = m_response;
        // The limit is the smallest of body size, stall point and cut point: a 1000-byte body with
        // a stall at 300 and a cut at 100 stops at 100.
        m_limit = m_body.size();
        if (r.stall == TestHttpServer::Stall::afterHeaders)
            m_limit = qMin(m_limit, qMax<qint64>(0, r.stallAfterBytes));
        if (r.closeAfterBytes >= 0)
            m_limit = qMin(m_limit, r.closeAfterBytes);

        if (r.bytesPerSecond > 0) {
            // Twenty ticks a second: 1000 bytes per second is 50 bytes every 50 ms. Rates below 20
            // still send one byte per tick. `bytesPerSecond` takes precedence over `chunkDelayMs`.
            m_slice = qMax(1, r.bytesPerSecond / 20);
            m_timer.start(50);
        } else if (r.chunkDelayMs > 0) {
            m_slice = qMax(1, r.chunkSize);
            m_timer.start(r.chunkDelayMs);
        } else {
            m_slice = m_limit;
        }
        // The first slice goes out with the headers, without waiting for a tick. With no pacing it
        // is the whole limit.
        sendSlice();
    }

    void sendSlice()
    {
        const qint64 n = qMin<qint64>(m_slice, m_limit - m_sent);
        if (n > 0) {
            m_socket->write(m_body.constData() + m_sent, n);
            m_sent += n;
        }
        if (m_sent < m_limit)
            return;
        m_timer.stop();
        // A cut overrides a stall: with `closeAfterBytes` set, the connection is ended below even
        // if a stall was asked for.
        if (m_response.stall == TestHttpServer::Stall::afterHeaders && m_response.closeAfterBytes < 0)
            return; // stalled: keep the connection open
        // A cut point at or past the end of the body cuts nothing, and the connection closes
        // normally.
        if (m_response.closeAfterBytes >= 0 && m_sent < m_body.size()) {
            // `abort` discards what is still in the socket's write buffer, so it is flushed to the
            // system first.
            m_socket->flush();
            m_socket->abort(); // the body is cut short
            return;
        }
        closeGracefully();
    }

    // Sends what is pending, then only our side of the connection is shut, and
    // the client's close is awaited. Closing outright could reset the
    // connection and make the client drop the answer and send the request again.
    void closeGracefully()
    {
        if (m_socket->bytesToWrite() > 0) {
            connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
                if (m_socket->bytesToWrite() == 0)
                    closeGracefully();
            }, Qt::SingleShotConnection);
            return;
        }
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        // A client that never closes is dropped after 10 seconds. With the socket as context, the
        // timer goes away if the socket is deleted earlier.
        QTimer::singleShot(10000, m_socket, &QTcpSocket::abort);
    }

    QTcpSocket* m_socket;
    std::shared_ptr<TestHttpServer::Shared> m_shared;
    QByteArray m_buffer;
    bool m_answered = false;
    TestHttpServer::Response m_response;
    QByteArray m_head;
    QByteArray m_body;
    // Throughout sending, `m_sent` <= `m_limit` <= size of `m_body`.
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    qint64 m_slice = 0;
    QTimer m_timer;
};

} // namespace

class TestHttpServer::Worker : public QObject {
public:
    explicit Worker(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    quint16 listen()
    {
        // Created here rather than in the constructor because `listen` runs on the server's
        // thread, and the server and its sockets must belong to the thread that handles their
        // events.
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time. The worker is the parent, which ties open connections to its lifetime.
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                new Connection(socket, m_shared, this);
        });
        // Port 0 lets the system choose a free one. A return value of 0 means failure, which
        // `isListening` reports.
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

private:
    std::shared_ptr<Shared> m_shared;
    QTcpServer* m_server = nullptr;
};

TestHttpServer::TestHttpServer() : m_shared(std::make_shared<Shared>())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TestHttpServer"));
    m_worker = new Worker(m_shared);
    // Must come before `listen` is invoked, so that the queued call runs on the new thread.
    m_worker->moveToThread(m_thread);
    m_thread->start();
    // Blocks until the port is known, so `m_port` is set before the constructor returns and is
    // only read afterwards.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

// Must not run on the server's thread, for example from a handler: the blocking call would wait
// for itself. The worker is deleted on its own thread, while the event loop still runs, and only
// then is the thread stopped.
TestHttpServer::~TestHttpServer()
{
    // Connections (stalled ones too) are children of the worker and close with it.
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl TestHttpServer::url(const QString& path) const
{
    QUrl u(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    // `setPath` takes decoded text and encodes a '%' itself, so pass "/a b.zip", not "/a%20b.zip".
    // The part after the first '?' is set separately, or the '?' would be encoded into the path.
    u.setPath(q < 0 ? path : path.left(q));
    if (q >= 0)
        u.setQuery(path.mid(q + 1));
    return u;
}

void TestHttpServer::route(const QString& path, const Response& response)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.insert(path, response);
}

void TestHttpServer::route(const QString& path, Handler handler)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.insert(path, std::move(handler));
}

void TestHttpServer::removeRoute(const QString& path)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.remove(path);
}

void TestHttpServer::serveFolder(const QString& prefix, const QString& folder)
{
    QString p = prefix;
    // "/files/" and "/files" become the same prefix. "/" becomes empty, which then matches every
    // path that starts with a slash.
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    QMutexLocker lock(&m_shared->mutex);
    // Made absolute now, so a later change of working directory does not move the served folder.
    m_shared->folders.append({p, QDir(folder).absolutePath()});
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->log;
}

QList<TestHttpServer::Request> TestHttpServer::requests(const QString& path) const
{
    QMutexLocker lock(&m_shared->mutex);
    QList<Request> out;
    for (const Request& r : m_shared->log) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int TestHttpServer::requestCount(const QString& path) const
{
    // An empty path counts all requests. The lock is taken inside `requests`, so it must not be
    // held here.
    return int(path.isEmpty() ? requests().size() : requests(path).size());
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->log.clear();
}
