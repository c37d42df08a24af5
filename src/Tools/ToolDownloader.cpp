/*
 * Fetches a URL over HTTP either into a partial file on disk or into memory, and hands the caller
 * a value or a failure text. Both ways send through the same client and judge the finished reply
 * by the same test. The file way writes chunks as they arrive, and its open file is shared between
 * the reply's handlers and the destructor, so a null file pointer means there is nothing left to
 * clean up.
 */
#include "Tools/ToolDownloader.h"

#include "App/Format/QORFormat.h"
#include "OS/HttpClient.h"
#include "OS/HttpReply.h"

#include <QFile>
#include <QUuid>

#include <algorithm>

namespace {
constexpr int kStallTimeoutMs = 60000;
constexpr qint64 kTextLimit = 1 << 20;
} // namespace

ToolDownloader::ToolDownloader(std::function<void(double)> onProgress, QObject* parent)
    : QObject(parent), m_onProgress(std::move(onProgress)), m_network(new os::HttpClient(this))
{
}

ToolDownloader::~ToolDownloader()
{
    // Non-null here means the transfer was cut short, so the partial file goes too.
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
}

os::HttpReply* ToolDownloader::get(const QUrl& url)
{
    // Tool downloads carry no cookies, use no cache and never follow a
    // redirect from https to http (as every request of the client).
    os::HttpRequest request;
    request.url = url;
    request.transferTimeoutMs = kStallTimeoutMs;
    return m_network->send(request);
}

std::optional<QString> ToolDownloader::failureOf(const os::HttpReply* reply)
{
    // The status is looked at before the error, so a 404 reads "HTTP 404" whatever error text
    // comes with it. Other success codes, such as 206, fail as well.
    const std::optional<int> status = reply->status();
    if (status && *status != 200)
        return QStringLiteral("HTTP %1").arg(*status);
    if (reply->error() != os::HttpError::none)
        return reply->errorString();
    if (!status)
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
    os::HttpReply* reply = get(url);
    auto writeFailure = std::make_shared<QString>();
    connect(reply, &os::HttpReply::readyRead, this, [this, reply, writeFailure] {
        const QByteArray chunk = reply->readAll();
        // After a failed write, later chunks are read but dropped. The stored text makes the
        // finished handler report the disk's reason instead of the abort.
        if (writeFailure->isEmpty() && m_file->write(chunk) != chunk.size()) {
            *writeFailure = m_file->errorString();
            reply->abort();
        }
    });
    connect(reply, &os::HttpReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Without a known total there is no fraction to give, so nothing is reported.
        if (total > 0 && m_onProgress)
            m_onProgress(std::min(double(received) / double(total), 1.0));
    });
    connect(reply, &os::HttpReply::finished, this, [this, reply, writeFailure, done] {
        reply->deleteLater();
        if (m_completed)
            return;
        m_completed = true;
        if (writeFailure->isEmpty()) {
            // Bytes may still wait in the reply after the last readyRead.
            const QByteArray rest = reply->readAll();
            if (m_file->write(rest) != rest.size())
                *writeFailure = m_file->errorString();
        }
        std::optional<QString> failure = writeFailure->isEmpty() ? failureOf(reply) : *writeFailure;
        // QFile buffers writes, so a full disk may show up only at this flush.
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
        // Deleting the object leaves the file on disk. The pointer is cleared before the callback,
        // so the destructor won't remove a file already handed over.
        delete m_file; // the file now belongs to the caller
        m_file = nullptr;
        done(path);
    });
}

void ToolDownloader::fetchText(const QUrl& url, std::function<void(const TextResult&)> done)
{
    os::HttpReply* reply = get(url);
    // A list past the limit is stopped, and said to be too large rather
    // than to have been cancelled.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &os::HttpReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
        // A declared length over the limit stops the transfer before that much has arrived.
        if (received > kTextLimit || total > kTextLimit) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &os::HttpReply::finished, this, [reply, done, tooLarge] {
        reply->deleteLater();
        if (*tooLarge)
            return done(std::unexpected(QStringLiteral("the list was larger than %1").arg(QORFormat::bytes(kTextLimit))));
        if (const auto failure = failureOf(reply))
            return done(std::unexpected(*failure));
        done(reply->readAll());
    });
}
