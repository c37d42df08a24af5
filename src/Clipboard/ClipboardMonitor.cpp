#include "Clipboard/ClipboardMonitor.h"

#include "Clipboard/ClipboardHistoryStore.h"
#include "OS/Pasteboard.h"

#include <QDateTime>
#include <QTimer>

int GeneralPasteboardReading::changeCount() const { return m_pasteboard.changeCount(); }

bool GeneralPasteboardReading::isConcealedOrTransient() const { return m_pasteboard.isConcealedOrTransient(); }

std::optional<QString> GeneralPasteboardReading::currentString() const { return m_pasteboard.string(); }

ClipboardMonitor::ClipboardMonitor(std::unique_ptr<PasteboardReading> pasteboard, ClipboardHistoryStore& store,
                                   bool paused, QObject* parent)
    : QObject(parent), m_pasteboard(std::move(pasteboard)), m_store(store), m_paused(paused)
{
}

ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::start()
{
    if (m_timer)
        return;
    m_monitoring = true;
    poll();
    m_timer = new QTimer(this);
    m_timer->setInterval(intervalMilliseconds);
    // The tick only queues the poll; it runs just after, on this thread.
    connect(m_timer, &QTimer::timeout, this, [this] { QMetaObject::invokeMethod(this, &ClipboardMonitor::poll, Qt::QueuedConnection); });
    m_timer->start();
}

void ClipboardMonitor::poll()
{
    if (m_paused)
        return;
    const int changeCount = m_pasteboard->changeCount();
    if (changeCount == m_lastChangeCount)
        return;
    m_lastChangeCount = changeCount;
    // Concealed or transient content is never read; its change is used up all the same.
    if (m_pasteboard->isConcealedOrTransient())
        return;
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
}
