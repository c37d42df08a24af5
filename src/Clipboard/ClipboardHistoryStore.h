#pragma once
#include "Clipboard/ClipboardItem.h"
#include "OS/Pasteboard.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>

class QTimer;

#include <optional>

// The clipboard history, newest first, with an optional mirror in a JSON file.
// Captures are inserted at the front; above `limit` the oldest unpinned items
// are evicted; texts over `itemByteLimit` are not kept. Changes rewrite the
// whole file atomically (mode 0600) on a worker thread, several changes in
// quick succession as one write. Main thread only.
class ClipboardHistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultLimit = 200;
    // The largest text kept, in UTF-8 bytes: what the clipboard reads at most.
    static constexpr qint64 itemByteLimit = os::Pasteboard::textByteLimit;
    // How long changes gather before one write.
    static constexpr int saveDelayMilliseconds = 300;

    // Loads the file at once when persistence is on and there is a location.
    ClipboardHistoryStore(int limit, std::optional<QString> persistencePath, bool persistenceEnabled,
                          QObject* parent = nullptr);
    // Writes what is still waiting.
    ~ClipboardHistoryStore() override;

    // <data>/Corvane/clipboard-history.json; creates the folder (mode 0700)
    // and moves a history left in the former application's folder.
    static std::optional<QString> defaultPersistencePath();
    static void migrateLegacyHistory(const QString& path);
    static constexpr const char* legacyFolderName = "Corvane Downloader";

    const QList<ClipboardItem>& items() const { return m_items; }
    int limit() const { return m_limit; }
    std::optional<QString> persistencePath() const { return m_path; }
    bool persistenceEnabled() const { return m_persistenceEnabled; }
    // Writes the file when switched on, deletes it when switched off.
    void setPersistenceEnabled(bool enabled);

    void add(const QString& text, const QDateTime& capturedAt);
    void trimToCapacity();
    void togglePin(const QUuid& id);
    void remove(const QUuid& id);
    // Removes every item, pinned ones too, and deletes the file.
    void clear();
    // Writes the file now when persistence is on, after any write under way;
    // false when the write failed.
    bool save();
    // Writes the file soon, off this thread; fileError() tells how it went.
    void scheduleSave();
    // Waits for the writes under way and does the one waiting (tests, quitting).
    void flush();
    bool isSaving() const;

    // The last copy was not kept, because its text was too large or could
    // not be read; the page says so until the next capture, or until the
    // monitor sees a later copy that needs no word.
    void noteOversizedCopy(qint64 bytes);
    void noteUnreadableCopy(os::Pasteboard::UnreadText reason);
    void forgetCopyNotice();
    std::optional<qint64> oversizedCopyBytes() const { return m_oversizedCopyBytes; }
    std::optional<os::Pasteboard::UnreadText> unreadableCopy() const { return m_unreadableCopy; }

    // The items whose text contains the trimmed query, ignoring letter case.
    static QList<ClipboardItem> filteredItems(const QList<ClipboardItem>& items, const QString& query);

    // File form: a compact array of {"id","text","capturedAt","pinned"}.
    static QByteArray encode(const QList<ClipboardItem>& items);
    static std::optional<QList<ClipboardItem>> decode(const QByteArray& bytes);

    // Why the file could not be written or moved aside, in a sentence; empty after a good write.
    QString fileError() const { return m_fileError; }
    // Where an unreadable history file was moved before it would be overwritten.
    std::optional<QString> keptAsidePath() const { return m_keptAside; }
    // The sentence that tells, once, that the history file found at start
    // could not be read and where it was kept; empty when it was read.
    QString unreadableNotice() const { return m_unreadableNotice; }

Q_SIGNALS:
    void itemsChanged();
    void persistenceEnabledChanged(bool enabled);
    void fileErrorChanged();
    void copyNoticeChanged();

private:
    void load();
    bool keepUnreadableFileAside();
    void deleteFile();
    void setFileError(const QString& error);
    void setCopyNotice(std::optional<qint64> oversizedBytes, std::optional<os::Pasteboard::UnreadText> unreadable);
    void startWrite();
    void writeFinished();
    QString writeFailedMessage() const;

    int m_limit;
    std::optional<QString> m_path;
    bool m_persistenceEnabled;
    QList<ClipboardItem> m_items;
    // A file was there at start but could not be read: it is moved aside
    // before the first write, so an unreadable history is never destroyed.
    bool m_unreadableFileOnDisk = false;
    QString m_unreadableNotice;
    std::optional<QString> m_keptAside;
    QString m_fileError;
    std::optional<qint64> m_oversizedCopyBytes;
    std::optional<os::Pasteboard::UnreadText> m_unreadableCopy;
    QTimer* m_saveTimer = nullptr;
    // The write under way, if any; a later change waits for it (writes never overlap).
    std::optional<QFuture<bool>> m_write;
    QFutureWatcher<bool>* m_writeWatcher = nullptr;
    bool m_saveWaiting = false;
    bool m_removeAfterWrite = false;
};
