#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "OS/Pasteboard.h"

class ClipboardHistoryStore;

// What the monitor needs of a clipboard; tests stand in their own.
class PasteboardReading {
public:
    virtual ~PasteboardReading() = default;
    virtual int changeCount() const = 0;
    virtual bool isConcealedOrTransient() const = 0;
    virtual std::optional<QString> currentString() const = 0;
    // The size in UTF-8 bytes of a copied text too large to read, if the last change held one.
    virtual std::optional<qint64> oversizedTextBytes() const { return std::nullopt; }
    // Why the last change's text could not be read, if it was offered and not had.
    virtual std::optional<os::Pasteboard::UnreadText> unreadText() const { return std::nullopt; }
    // Calls `handler` after every change; a clipboard without change events never calls it.
    virtual void onChange(QObject* context, std::function<void()> handler) { (void)context, (void)handler; }
};

// The system clipboard as the monitor reads it. It shares os::Pasteboard with
// the link watcher, so each copy is fetched from its owner only once.
class GeneralPasteboardReading : public PasteboardReading {
public:
    explicit GeneralPasteboardReading(os::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}
    int changeCount() const override;
    bool isConcealedOrTransient() const override;
    std::optional<QString> currentString() const override;
    std::optional<qint64> oversizedTextBytes() const override;
    std::optional<os::Pasteboard::UnreadText> unreadText() const override;
    void onChange(QObject* context, std::function<void()> handler) override;

private:
    os::Pasteboard& m_pasteboard;
};

// Hands every newly copied plain text to the history store. Once started it
// looks at the clipboard after every change the clipboard reports, until the
// application ends; nothing runs while the clipboard is idle. A pause makes
// each look do nothing; the end of a pause looks once. Main thread only.
class ClipboardMonitor : public QObject {
    Q_OBJECT
public:
    ClipboardMonitor(std::unique_ptr<PasteboardReading> pasteboard, ClipboardHistoryStore& store, bool paused,
                     QObject* parent = nullptr);
    ~ClipboardMonitor() override;

    // Polls at once, then after every change; does nothing when already started.
    void start();
    // One look at the clipboard.
    void poll();

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    bool isMonitoring() const { return m_monitoring; }
    int lastChangeCount() const { return m_lastChangeCount; }

Q_SIGNALS:
    void pausedChanged(bool paused);

private:
    std::unique_ptr<PasteboardReading> m_pasteboard;
    ClipboardHistoryStore& m_store;
    int m_lastChangeCount = -1;
    bool m_paused;
    bool m_monitoring = false;
};
