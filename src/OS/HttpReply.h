#pragma once
#include "OS/HttpRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QIODevice;
struct NetModuleTable;

namespace os {

class HttpClient;

// The answer to one request of os::HttpClient: its status and headers once
// they arrive (metaDataChanged), its body as it comes (readyRead, readAll),
// then `finished` exactly once. It belongs to its client; delete it (later)
// once done with it, which stops the request if it is still running and
// drops whatever of the answer is still coming.
class HttpReply : public QObject {
    Q_OBJECT
public:
    ~HttpReply() override;

    // The HTTP status of the answer, once its head has arrived.
    std::optional<int> status() const;
    // A header of the answer, as sent; none when the answer has no such header.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body's length as the server stated it.
    std::optional<qint64> contentLength() const;
    // The address that answered, after any redirects.
    QUrl url() const;
    HttpError error() const;
    // The sentence for `error`; empty when there is none.
    QString errorString() const;
    bool isFinished() const;
    QByteArray readAll();
    // Stops the request; `finished` follows at once with `canceled`.
    void abort();

Q_SIGNALS:
    void metaDataChanged();
    void readyRead();
    void downloadProgress(qint64 received, qint64 total);
    void finished();

private:
    friend class HttpClient;
    // A reply over the network module's answer.
    HttpReply(QIODevice* answer, const NetModuleTable* module, QObject* parent);
    // A reply that fails with `sentence` once the event loop turns.
    HttpReply(const QString& sentence, QObject* parent);

    QPointer<QIODevice> m_answer;
    const NetModuleTable* m_module = nullptr;
    QString m_failure;
};

} // namespace os
