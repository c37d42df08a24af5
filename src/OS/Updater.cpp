#include "OS/Updater.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace os {

Updater::Updater(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setCookieJar(nullptr);
}

Updater::~Updater() = default;

void Updater::fetch(const QUrl& url)
{
    if (m_fetching)
        return;
    m_fetching = true;
    QNetworkRequest request(url);
    request.setTransferTimeout(15000);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        Fetch result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (result.status == 0)
            result.error = reply->errorString();
        else
            result.body = reply->readAll();
        m_fetching = false;
        Q_EMIT fetched(result);
    });
}

} // namespace os
