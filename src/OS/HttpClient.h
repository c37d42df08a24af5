#pragma once
#include "OS/HttpRequest.h"

#include <QObject>

namespace os {

class HttpReply;

// Sends HTTP requests. The network library is opened with the network module
// on the first request, not while the program starts; when that module is
// missing, each reply fails with `HttpError::unavailable` and the loader's
// sentence. Lives on the thread that made it, as do its replies.
class HttpClient : public QObject {
    Q_OBJECT
public:
    enum class Route {
        usual,  // the application's proxy settings
        direct, // never through a proxy (the loopback address)
    };

    explicit HttpClient(QObject* parent = nullptr, Route route = Route::usual);
    ~HttpClient() override;

    // Starts `request`. The reply is a child of this client; `finished`
    // always follows, never before this call returns.
    HttpReply* send(const HttpRequest& request);

private:
    Route m_route;
    QObject* m_manager = nullptr; // the module's, made on the first request
};

} // namespace os
