#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QObject;

// Writes one direct download into its private partial file, in the folder
// the file is saved to, on a thread of its own: the GUI thread only hands
// the arrived bytes over and hears back in queued calls on `context`, which
// must outlive the writer's thread (see wait()). Jobs run in the order they
// are given. A writer that continues another one's partial file (a resumed
// download) starts once the earlier one has closed it.
class FileDownloadWriter {
public:
    // The bytes of a paused or broken download, to continue.
    struct Resume {
        QString path;
        qint64 bytes = 0;
    };
    struct Opened {
        QString path;    // the partial file
        qint64 kept = 0; // bytes of `Resume` that continue; 0 for a new file
    };
    struct Callbacks {
        std::function<void(const std::expected<Opened, QString>&)> opened; // or why not, in a sentence
        std::function<void(const QString&)> failed;                        // a write failed: why
        std::function<void()> drained; // the queue fell under the limit after room was asked for
    };
    using OnSaved = std::function<void(const std::expected<QString, QString>&)>;

    // How many bytes may wait for the drive; the reply's read buffer holds the rest.
    static constexpr qint64 kQueueLimit = qint64(8) << 20;

    // Starts the thread. It makes `folder` when it is missing, removes the
    // partial files a crashed run left there when `sweepOlderThan` is
    // valid, then continues `resume` when its file still has that many
    // bytes, or starts a new partial file.
    FileDownloadWriter(QObject* context, const QString& folder, std::optional<Resume> resume,
                       std::shared_ptr<FileDownloadWriter> previous, QDateTime sweepOlderThan, Callbacks callbacks);
    // Never waits: a writer not closed yet is closed without keeping its file.
    ~FileDownloadWriter();
    FileDownloadWriter(const FileDownloadWriter&) = delete;
    FileDownloadWriter& operator=(const FileDownloadWriter&) = delete;

    const QString& folder() const { return m_folder; }
    void append(const QByteArray& bytes);
    // Whether more may be appended now; when not, `drained` follows once it may.
    bool askRoom();
    // The whole file comes again from its first byte.
    void restart();
    // Closes the complete file and moves it into the folder under the first
    // free form of `wanted`; the saved path, or why not in a sentence.
    void save(const QString& wanted, OnSaved saved);
    // Closes the file, keeping what was written or removing it.
    void close(bool keep);
    // Waits for the thread to end (after close or save): for the end of the
    // process only, so nothing is left half written.
    void wait();
    bool isDone() const;

    // The names partial files get, for tests and the crash sweep.
    static bool isPartialName(const QString& name);

private:
    struct State;
    std::shared_ptr<State> m_state;
    QString m_folder;
    bool m_closed = false;
};
