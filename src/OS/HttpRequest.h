#pragma once
#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

namespace os {

// One HTTP request as os::HttpClient sends it. Every request goes without
// cookies and without a cache, and follows redirects only to an address at
// least as safe (https never continues over http).
struct HttpRequest {
    enum class Method { get, head, post };

    QUrl url;
    Method method = Method::get;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent as given
    QByteArray body;                                   // sent with `post`
    // Without a byte moving for this long the request fails; 0: no limit.
    int transferTimeoutMs = 0;
    // How much of the answer waits unread before the socket is left alone; 0: no limit.
    qint64 readBufferBytes = 0;
};

// Why a reply failed.
enum class HttpError {
    none,
    canceled,     // aborted, by us or by the transfer time limit
    timedOut,     // the connection's own time limit
    remoteClosed, // the server closed the connection early
    refused,      // nothing answered at the server's address
    hostNotFound, // the server's name is not known
    secure,       // no secure connection could be made
    network,      // the network went away under the request
    unavailable,  // the network module is missing: the reply's sentence says why
    other,        // anything else: the reply's sentence says what
};

} // namespace os
