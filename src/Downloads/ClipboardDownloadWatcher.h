#pragma once
#include <QObject>
#include <QUrl>

#include <optional>

class FileDownloadManager;
namespace os {
class Pasteboard;
}

// Notices when a single direct-file link is copied and offers it for
// download (`detectedURL`); never downloads on its own. Concealed or
// transient clipboard content is never read. GUI thread only.
class ClipboardDownloadWatcher : public QObject {
    Q_OBJECT
public:
    // `pasteboard` and `files` default to the process-wide ones.
    explicit ClipboardDownloadWatcher(os::Pasteboard* pasteboard = nullptr, FileDownloadManager* files = nullptr,
                                      QObject* parent = nullptr);

    // The one watcher for the process, made on first use.
    static ClipboardDownloadWatcher& shared();

    // Starts watching; does nothing when already started. The clipboard
    // says when it changes, so a copy is looked at at once, well within
    // `intervalSeconds`, and nothing runs in between.
    void start(double intervalSeconds);
    // One look at the clipboard.
    void poll();
    // Hands the offered link to the file download manager and withdraws the offer.
    void acceptDetected();

    std::optional<QUrl> detectedURL() const { return m_detectedURL; }
    bool isStarted() const { return m_intervalMs > 0; }
    int interval() const { return m_intervalMs; } // the longest wait for a look, ms; 0 when not started

Q_SIGNALS:
    // Emitted on every new offer (the same link copied again too) and when it is withdrawn.
    void detectedURLChanged();

private:
    void setDetectedURL(const std::optional<QUrl>& url);
    FileDownloadManager& files();

    os::Pasteboard& m_pasteboard;
    FileDownloadManager* m_files;
    std::optional<QUrl> m_detectedURL;
    int m_intervalMs = 0;
    int m_lastChangeCount = 0;
    std::optional<QUrl> m_dismissedURL;
};
