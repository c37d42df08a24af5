#include "OS/HttpReply.h"

#include "Modules/NetModule.h"

#include <QIODevice>
#include <QMetaObject>

namespace os {

HttpReply::HttpReply(QIODevice* answer, const NetModuleTable* module, QObject* parent)
    : QObject(parent)
    , m_answer(answer)
    , m_module(module)
{
    // The answer's own signals, reached by signature: this side never links
    // the network library.
    connect(answer, SIGNAL(metaDataChanged()), this, SIGNAL(metaDataChanged()));
    connect(answer, SIGNAL(downloadProgress(qint64,qint64)), this, SIGNAL(downloadProgress(qint64,qint64)));
    connect(answer, SIGNAL(finished()), this, SIGNAL(finished()));
    connect(answer, &QIODevice::readyRead, this, &HttpReply::readyRead);
}

HttpReply::HttpReply(const QString& sentence, QObject* parent)
    : QObject(parent)
    , m_failure(sentence)
{
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
}

HttpReply::~HttpReply()
{
    // The answer belongs to the client's manager. One still coming stops at
    // once (disconnected first, so nobody hears of it); deleting it drops the rest.
    if (m_answer) {
        m_answer->disconnect(this);
        if (!m_module->isFinished(m_answer))
            m_module->abort(m_answer);
        m_answer->deleteLater();
    }
}

std::optional<int> HttpReply::status() const
{
    return m_answer ? m_module->status(m_answer) : std::nullopt;
}

std::optional<QByteArray> HttpReply::header(const QByteArray& name) const
{
    return m_answer ? m_module->header(m_answer, name) : std::nullopt;
}

std::optional<qint64> HttpReply::contentLength() const
{
    return m_answer ? m_module->contentLength(m_answer) : std::nullopt;
}

QUrl HttpReply::url() const
{
    return m_answer ? m_module->url(m_answer) : QUrl();
}

HttpError HttpReply::error() const
{
    if (!m_failure.isEmpty())
        return HttpError::unavailable;
    // Gone with its client: nothing more will come.
    return m_answer ? m_module->error(m_answer) : HttpError::canceled;
}

QString HttpReply::errorString() const
{
    if (!m_failure.isEmpty())
        return m_failure;
    if (!m_answer)
        return QStringLiteral("Operation canceled");
    return error() == HttpError::none ? QString() : m_answer->errorString();
}

bool HttpReply::isFinished() const
{
    return !m_answer || m_module->isFinished(m_answer);
}

QByteArray HttpReply::readAll()
{
    return m_answer ? m_answer->readAll() : QByteArray();
}

void HttpReply::abort()
{
    if (m_answer)
        m_module->abort(m_answer);
}

} // namespace os
