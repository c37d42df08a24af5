/*
 * Sends one GET at a time and turns its reply into a Fetch, with m_fetching turning away a second
 * request until the first has finished.
 */
#include "OS/Updater.h"

#include "OS/HttpClient.h"
#include "OS/HttpReply.h"

namespace os {

Updater::Updater(QObject* parent)
    : QObject(parent)
    , m_network(new HttpClient(this))
{
}

Updater::~Updater() = default;

void Updater::fetch(const QUrl& url)
{
    if (m_fetching)
        return;
    m_fetching = true;
    HttpRequest request;
    request.url = url;
    request.transferTimeoutMs = 15000;
    request.headers = {{"Accept", "application/json"}};
    HttpReply* reply = m_network->send(request);
    connect(reply, &HttpReply::finished, this, [this, reply] {
        reply->deleteLater();
        Fetch result;
        result.status = reply->status().value_or(0);
        if (result.status == 0)
            result.error = reply->errorString();
        else
            result.body = reply->readAll();
        // Cleared before the signal, so a slot connected to `fetched` may start the next fetch at
        // once.
        m_fetching = false;
        Q_EMIT fetched(result);
    });
}

} // namespace os
