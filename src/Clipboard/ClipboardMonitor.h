#pragma once
#include <QObject>
#include <QString>

#include <optional>

class ClipboardHistoryStore;
class QTimer;
namespace os {
class Pasteboard;
}

// What the monitor needs of a clipboard; tests stand in their own.
class PasteboardReading {
public:
    virtual ~PasteboardReading() = default;
    virtual int changeCount() const = 0;
    virtual bool isConcealedOrTransient() const = 0;
    virtual std::optional<QString> currentString() const = 0;
};

// The system clipboard as the monitor reads it. It shares os::Pasteboard with
// the link watcher, so each copy is fetched from its owner only once.
class GeneralPasteboardReading : public PasteboardReading {
public:
    explicit GeneralPasteboardReading(os::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}
    int changeCount() const override;
    bool isConcealedOrTransient() const override;
    std::optional<QString> currentString() const override;

private:
    os::Pasteboard& m_pasteboard;
};

// Hands every newly copied plain text to the history store. Once started it
// polls every 0.5 s until the application ends; a pause keeps the timer
// running but makes each poll do nothing. Main thread only.
class ClipboardMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMilliseconds = 500;

    ClipboardMonitor(std::unique_ptr<PasteboardReading> pasteboard, ClipboardHistoryStore& store, bool paused,
                     QObject* parent = nullptr);
    ~ClipboardMonitor() override;

    // Polls at once, then on every tick; does nothing when already started.
    void start();
    // One look at the clipboard.
    void poll();

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    bool isMonitoring() const { return m_monitoring; }
    bool hasTimer() const { return m_timer != nullptr; }
    int lastChangeCount() const { return m_lastChangeCount; }

Q_SIGNALS:
    void pausedChanged(bool paused);

private:
    std::unique_ptr<PasteboardReading> m_pasteboard;
    ClipboardHistoryStore& m_store;
    QTimer* m_timer = nullptr;
    int m_lastChangeCount = -1;
    bool m_paused;
    bool m_monitoring = false;
};
