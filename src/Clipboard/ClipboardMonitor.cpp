#include "Clipboard/ClipboardMonitor.h"

#include "Clipboard/ClipboardHistoryStore.h"
#include "OS/Pasteboard.h"

#include <QDateTime>

int GeneralPasteboardReading::changeCount() const { return m_pasteboard.changeCount(); }

bool GeneralPasteboardReading::isConcealedOrTransient() const { return m_pasteboard.isConcealedOrTransient(); }

std::optional<QString> GeneralPasteboardReading::currentString() const { return m_pasteboard.string(); }

std::optional<qint64> GeneralPasteboardReading::oversizedTextBytes() const { return m_pasteboard.oversizedTextBytes(); }

std::optional<os::Pasteboard::UnreadText> GeneralPasteboardReading::unreadText() const
{
    return m_pasteboard.unreadText();
}

void GeneralPasteboardReading::onChange(QObject* context, std::function<void()> handler)
{
    QObject::connect(&m_pasteboard, &os::Pasteboard::changed, context, std::move(handler));
}

ClipboardMonitor::ClipboardMonitor(std::unique_ptr<PasteboardReading> pasteboard, ClipboardHistoryStore& store,
                                   bool paused, QObject* parent)
    : QObject(parent), m_pasteboard(std::move(pasteboard)), m_store(store), m_paused(paused)
{
}

ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::start()
{
    if (m_monitoring)
        return;
    m_monitoring = true;
    poll();
    // The look runs just after the change is reported, on this thread.
    m_pasteboard->onChange(this, [this] { QMetaObject::invokeMethod(this, &ClipboardMonitor::poll, Qt::QueuedConnection); });
}

void ClipboardMonitor::poll()
{
    if (m_paused)
        return;
    const int changeCount = m_pasteboard->changeCount();
    if (changeCount == m_lastChangeCount)
        return;
    m_lastChangeCount = changeCount;
    // A copy that was not kept is told; whatever else comes next ends that
    // word, as it speaks of the last copy.
    if (m_pasteboard->isConcealedOrTransient()) {
        // Never read; its change is used up all the same.
        m_store.forgetCopyNotice();
        return;
    }
    if (const auto oversized = m_pasteboard->oversizedTextBytes()) {
        m_store.noteOversizedCopy(*oversized);
        return;
    }
    if (const auto unread = m_pasteboard->unreadText()) {
        m_store.noteUnreadableCopy(*unread);
        return;
    }
    m_store.forgetCopyNotice();
    const auto text = m_pasteboard->currentString();
    if (!text)
        return;
    m_store.add(*text, QDateTime::currentDateTimeUtc());
}

void ClipboardMonitor::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    Q_EMIT pausedChanged(paused);
    // What was copied during the pause is looked at once, as a poll would.
    if (!paused && m_monitoring)
        poll();
}
