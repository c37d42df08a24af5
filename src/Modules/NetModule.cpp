// The network module: everything that touches Qt's network library. Built
// apart from the program and opened on first use (see os::ModuleLoader); it
// may use Qt and the library only, nothing of the program's own libraries.
#include "Modules/NetModule.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Sends HTTP requests through Qt's network classes while callers handle plain QObject and
// QIODevice pointers. A client from this function goes to netSend, which returns a reply at once,
// before the answer has arrived. The other table functions query or abort that reply and cast it
// unchecked, so they accept nothing but a non-null device from netSend. The client has no parent,
// so the caller owns it.
QObject* netNewClient(bool direct)
{
    auto* client = new QNetworkAccessManager;
    // No cookie jar: nothing is kept between requests.
    client->setCookieJar(nullptr);
    // Otherwise the client keeps Qt's default choice of proxy.
    if (direct)
        client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

QIODevice* netSend(QObject* clientObject, const os::HttpRequest& r)
{
    // Gives null for a null pointer or an object of another class, and the caller then gets no
    // reply.
    auto* client = qobject_cast<QNetworkAccessManager*>(clientObject);
    if (!client)
        return nullptr;
    QNetworkRequest request(r.url);
    // Manual on loading and saving keeps Qt from handling cookies. A Cookie header among
    // `r.headers` is sent as given.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Follows redirects, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Limits the time without any data moving, not the length of the whole transfer.
    if (r.transferTimeoutMs > 0)
        request.setTransferTimeout(r.transferTimeoutMs);
    // Setting a name again replaces its value, so the last one wins.
    for (const auto& [name, value] : r.headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = nullptr;
    switch (r.method) {
    case os::HttpRequest::Method::get:
        reply = client->get(request);
        break;
    case os::HttpRequest::Method::head:
        reply = client->head(request);
        break;
    case os::HttpRequest::Method::post:
        reply = client->post(request, r.body);
        break;
    }
    // With a limit, Qt stops taking in data while the buffer is full, so the caller must keep
    // reading. Zero leaves it unlimited.
    if (reply && r.readBufferBytes > 0)
        reply->setReadBufferSize(r.readBufferBytes);
    return reply;
}

const QNetworkReply* replyOf(const QIODevice* answer) { return static_cast<const QNetworkReply*>(answer); }

std::optional<int> netStatus(const QIODevice* answer)
{
    const QVariant status = replyOf(answer)->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status exists before the response headers arrive, or if the connection failed first.
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

std::optional<QByteArray> netHeader(const QIODevice* answer, const QByteArray& name)
{
    const QNetworkReply* reply = replyOf(answer);
    // Separates a missing header from one that is present but empty.
    if (!reply->hasRawHeader(name))
        return std::nullopt;
    return reply->rawHeader(name);
}

std::optional<qint64> netContentLength(const QIODevice* answer)
{
    const QVariant length = replyOf(answer)->header(QNetworkRequest::ContentLengthHeader);
    // Missing when the server names no length, as with chunked responses.
    if (!length.isValid())
        return std::nullopt;
    return length.toLongLong();
}

// After redirects this is the address reached, not the one requested.
QUrl netUrl(const QIODevice* answer) { return replyOf(answer)->url(); }

os::HttpError netError(const QIODevice* answer)
{
    switch (replyOf(answer)->error()) {
    case QNetworkReply::NoError:
        return os::HttpError::none;
    case QNetworkReply::OperationCanceledError:
        return os::HttpError::canceled;
    case QNetworkReply::TimeoutError:
        return os::HttpError::timedOut;
    case QNetworkReply::RemoteHostClosedError:
        return os::HttpError::remoteClosed;
    case QNetworkReply::ConnectionRefusedError:
        return os::HttpError::refused;
    case QNetworkReply::HostNotFoundError:
        return os::HttpError::hostNotFound;
    case QNetworkReply::SslHandshakeFailedError:
        return os::HttpError::secure;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return os::HttpError::network;
    // HTTP error statuses end up here too: a 404 gives `other`, and netStatus has the number.
    default:
        return os::HttpError::other;
    }
}

bool netIsFinished(const QIODevice* answer) { return replyOf(answer)->isFinished(); }

// A reply still running finishes at once, and netError then gives `canceled`.
void netAbort(QIODevice* answer) { static_cast<QNetworkReply*>(answer)->abort(); }

// Filled by position, in the order of NetModuleTable's members.
const NetModuleTable netTable{NetModuleTable::currentVersion,
                              &netNewClient,
                              &netSend,
                              &netStatus,
                              &netHeader,
                              &netContentLength,
                              &netUrl,
                              &netError,
                              &netIsFinished,
                              &netAbort};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_net_module()
{
    return &netTable;
}
