#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>

class QFile;
namespace os {
class HttpClient;
class HttpReply;
} // namespace os

// One download of a tool into a private partial file (".qor-tool-<UUID>.part",
// mode 0600) in a given folder on disk, or of a small text (a checksum list)
// into memory. Not reused; lives on the thread
// that created it. Completes exactly once.
class ToolDownloader : public QObject {
    Q_OBJECT
public:
    using FileResult = std::expected<QString, QString>; // the file, or a failure text
    using TextResult = std::expected<QByteArray, QString>;

    explicit ToolDownloader(std::function<void(double)> onProgress, QObject* parent = nullptr);
    ~ToolDownloader() override;

    void download(const QUrl& url, const QString& folder, std::function<void(const FileResult&)> done);
    void fetchText(const QUrl& url, std::function<void(const TextResult&)> done);

private:
    os::HttpReply* get(const QUrl& url);
    // "HTTP <status>" or the network error; nothing when the reply succeeded.
    static std::optional<QString> failureOf(const os::HttpReply* reply);

    std::function<void(double)> m_onProgress;
    os::HttpClient* m_network;
    QFile* m_file = nullptr;
    bool m_completed = false;
};
