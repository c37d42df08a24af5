#include "Tools/ToolDownloader.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <algorithm>

namespace {
constexpr int kStallTimeoutMs = 60000;
constexpr qint64 kTextLimit = 1 << 20;
} // namespace

ToolDownloader::ToolDownloader(std::function<void(double)> onProgress, QObject* parent)
    : QObject(parent), m_onProgress(std::move(onProgress)), m_network(new QNetworkAccessManager(this))
{
}

ToolDownloader::~ToolDownloader()
{
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
}

QNetworkReply* ToolDownloader::get(const QUrl& url)
{
    QNetworkRequest request(url);
    // Tool downloads carry no cookies and use no cache.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kStallTimeoutMs);
    return m_network->get(request);
}

std::optional<QString> ToolDownloader::failureOf(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return QStringLiteral("HTTP %1").arg(status.toInt());
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (!status.isValid())
        return QStringLiteral("HTTP 0");
    return std::nullopt;
}

void ToolDownloader::download(const QUrl& url, const QString& folder, std::function<void(const FileResult&)> done)
{
    const QString path = folder + QStringLiteral("/.qor-tool-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".part");
    m_file = new QFile(path, this);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString why = m_file->errorString();
        delete m_file;
        m_file = nullptr;
        done(std::unexpected(why));
        return;
    }
    QNetworkReply* reply = get(url);
    auto writeFailure = std::make_shared<QString>();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, writeFailure] {
        const QByteArray chunk = reply->readAll();
        if (writeFailure->isEmpty() && m_file->write(chunk) != chunk.size()) {
            *writeFailure = m_file->errorString();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0 && m_onProgress)
            m_onProgress(std::min(double(received) / double(total), 1.0));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, writeFailure, done] {
        reply->deleteLater();
        if (m_completed)
            return;
        m_completed = true;
        if (writeFailure->isEmpty()) {
            const QByteArray rest = reply->readAll();
            if (m_file->write(rest) != rest.size())
                *writeFailure = m_file->errorString();
        }
        std::optional<QString> failure = writeFailure->isEmpty() ? failureOf(reply) : *writeFailure;
        if (!failure && !m_file->flush())
            failure = m_file->errorString();
        m_file->close();
        if (failure) {
            m_file->remove();
            delete m_file;
            m_file = nullptr;
            done(std::unexpected(*failure));
            return;
        }
        const QString path = m_file->fileName();
        delete m_file; // the file now belongs to the caller
        m_file = nullptr;
        done(path);
    });
}

void ToolDownloader::fetchText(const QUrl& url, std::function<void(const TextResult&)> done)
{
    QNetworkReply* reply = get(url);
    reply->setReadBufferSize(0);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kTextLimit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        if (const auto failure = failureOf(reply))
            return done(std::unexpected(*failure));
        done(reply->readAll());
    });
}
