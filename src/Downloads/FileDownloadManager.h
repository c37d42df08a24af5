#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class FileDownloadWriter;
namespace os {
class HttpClient;
} // namespace os

// One direct file download.
struct FileDownloadItem {
    struct State {
        enum class Kind { queued, downloading, paused, finished, failed };
        Kind kind = Kind::queued;
        QString path;    // finished: the saved file
        QString message; // failed: the text to show

        static State queued() { return {Kind::queued, {}, {}}; }
        static State downloading() { return {Kind::downloading, {}, {}}; }
        static State paused() { return {Kind::paused, {}, {}}; }
        static State finished(const QString& path) { return {Kind::finished, path, {}}; }
        static State failed(const QString& message) { return {Kind::failed, {}, message}; }
        bool is(Kind k) const { return kind == k; }
        bool operator==(const State&) const = default;
    };

    QUuid id;
    QUrl url;
    QString filename; // the name the file is to be saved under
    std::optional<QUuid> batchID;
    State state;
    qint64 bytesReceived = 0;
    qint64 totalBytes = 0; // 0 until the server states a size
    double bytesPerSecond = 0;

    // The name to show: once saved, the one the file got, which a drive's
    // limits or a file already there may have changed.
    QString shownName() const;

    bool operator==(const FileDownloadItem&) const = default;
};

// Downloads direct file links over HTTP with progress and speed; pauses
// (keeping the partial file and the server's validators), resumes with a
// range request, retries, removes, and gives each finished file its name in
// the download folder, a free one, never replacing a file. The bytes grow in
// a private partial file in that folder, written on a thread of each
// transfer's own. Every enqueued file starts at once. Lives on the GUI
// thread; nothing is persisted.
class FileDownloadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(int activeItems READ activeItems NOTIFY itemsChanged)
public:
    explicit FileDownloadManager(QObject* parent = nullptr);
    ~FileDownloadManager() override;

    // The one instance for the process, made on first use.
    static FileDownloadManager& shared();

    // All items, newest first.
    const QList<FileDownloadItem>& items() const { return m_items; }
    std::optional<FileDownloadItem> item(const QUuid& id) const;

    // False (and nothing changes) when the link is already queued or downloading.
    bool enqueue(const QUrl& url, const std::optional<QString>& filename = std::nullopt,
                 const std::optional<QUuid>& batchID = std::nullopt);
    void pause(const QUuid& id);
    void resume(const QUuid& id);
    void retry(const QUuid& id);
    void remove(const QUuid& id);
    // Shows a finished file selected in the file manager.
    void reveal(const QUuid& id);
    // Drops finished and failed items, except those of the batches in `keep`.
    void clearFinished(const QSet<QUuid>& keep);
    void clearFinished(const QUuid& batch);

    // Items queued or downloading (paused ones do not count).
    int activeItems() const;

    // Where finished files go: the provider's folder, else the Downloads folder.
    void setDestinationProvider(std::function<QString()> provider) { m_destinationProvider = std::move(provider); }
    QString destinationFolder() const;
    // How a finished file is shown; the desktop's file manager by default.
    void setRevealer(std::function<void(const QString&)> revealer) { m_revealer = std::move(revealer); }

Q_SIGNALS:
    void itemsChanged();

private:
    struct Transfer;
    struct ResumeData {
        QString partialPath;
        qint64 bytes = 0;
        QByteArray validator; // ETag, else Last-Modified
    };
    struct Sample {
        QDateTime date;
        qint64 bytes = 0;
    };

    FileDownloadItem* find(const QUuid& id);
    void publish();
    // Progress: coalesced to a few updates a second.
    void publishSoon();
    static QString saveFailure(const QString& folder, const QString& reason);

public:
    // The sentence for a transfer the server ended early, e.g. "5.7 of 10.5 MB
    // arrived before the connection closed."
    static QString cutShortMessage(qint64 arrived, qint64 expected);
    // The sentence for an answer that is not the file, by its HTTP status.
    static QString statusMessage(int status);

private:
    void discardPartial(const QUuid& id);
    void dropFinished(const std::function<bool(const FileDownloadItem&)>& chosen);
    void start(const QUuid& id);
    void begin(const QUuid& id, std::optional<ResumeData> resumeFrom);
    void handleOpened(Transfer& transfer, const QString& partialPath, qint64 kept);
    void handleMetaData(Transfer& transfer);
    void handleReadyRead(Transfer& transfer);
    // Reads what has arrived when the writer has room, or all of it.
    void readArrived(Transfer& transfer, bool all);
    void handleProgress(const QUuid& id, qint64 written, qint64 expected);
    void handleFinished(Transfer& transfer);
    void restartFromZero(Transfer& transfer);
    void fail(const QUuid& id, const QString& message);
    void endTransfer(const QUuid& id, bool keepPartial);

    os::HttpClient* m_session;
    QList<FileDownloadItem> m_items;
    QHash<QUuid, std::shared_ptr<Transfer>> m_tasksByItemID;
    QHash<QUuid, ResumeData> m_resumeDataByItemID;
    QHash<QUuid, Sample> m_lastSampleByItemID;
    std::function<QString()> m_destinationProvider;
    std::function<void(const QString&)> m_revealer;
    // Every writer whose thread may still run, waited for at the end; and
    // each item's latest, which a resumed transfer's writer follows.
    QList<std::shared_ptr<FileDownloadWriter>> m_writers;
    QHash<QUuid, std::shared_ptr<FileDownloadWriter>> m_lastWriterByItemID;
    // Folders already cleared of partial files a crash left, and when this
    // manager started: files older than that are such leftovers.
    QSet<QString> m_sweptFolders;
    QDateTime m_startedAt;
    QTimer m_publishTimer;
};
