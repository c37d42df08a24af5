#include "Downloads/ClipboardDownloadWatcher.h"

#include "Downloads/DownloadRouting.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

ClipboardDownloadWatcher::ClipboardDownloadWatcher(os::Pasteboard* pasteboard, FileDownloadManager* files,
                                                   QObject* parent)
    : QObject(parent)
    , m_pasteboard(pasteboard ? *pasteboard : os::Pasteboard::general())
    , m_files(files)
    // What was copied before the watcher existed is not offered unless copied again.
    , m_lastChangeCount(m_pasteboard.changeCount())
{
}

ClipboardDownloadWatcher& ClipboardDownloadWatcher::shared()
{
    static QPointer<ClipboardDownloadWatcher> instance;
    if (!instance)
        instance = new ClipboardDownloadWatcher(nullptr, nullptr, QCoreApplication::instance());
    return *instance;
}

FileDownloadManager& ClipboardDownloadWatcher::files()
{
    return m_files ? *m_files : FileDownloadManager::shared();
}

void ClipboardDownloadWatcher::start(double intervalSeconds)
{
    if (m_intervalMs > 0)
        return;
    m_intervalMs = std::max(1, int(intervalSeconds * 1000));
    // No timer: a poll finds nothing new unless the clipboard changed, and the
    // clipboard tells of every change. Queued, so the look comes after every
    // other listener has heard of the change.
    connect(&m_pasteboard, &os::Pasteboard::changed, this, &ClipboardDownloadWatcher::poll, Qt::QueuedConnection);
    poll();
}

void ClipboardDownloadWatcher::poll()
{
    const int changeCount = m_pasteboard.changeCount();
    if (changeCount == m_lastChangeCount)
        return;
    m_lastChangeCount = changeCount;
    // Concealed or transient content is never read; the change is used up all the same.
    if (m_pasteboard.isConcealedOrTransient())
        return;
    const auto text = m_pasteboard.string();
    if (!text)
        return;
    const auto url = DownloadRouting::directFileURL(*text);
    if (!url || url == m_dismissedURL)
        return;
    setDetectedURL(url);
}

void ClipboardDownloadWatcher::acceptDetected()
{
    if (!m_detectedURL)
        return;
    const QUrl url = *m_detectedURL;
    // A link that is already downloading is not added twice; the offer goes all the same.
    files().enqueue(url, std::nullopt, std::nullopt);
    m_dismissedURL = url;
    setDetectedURL(std::nullopt);
}

void ClipboardDownloadWatcher::setDetectedURL(const std::optional<QUrl>& url)
{
    m_detectedURL = url;
    Q_EMIT detectedURLChanged();
}
