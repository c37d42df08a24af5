#include "System/TelemetryHub.h"

#include "OS/Paths.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Free space changes slowly: the home volume is read on every tenth sample
// (about every 20 seconds), as well as at start, on request and whenever a
// viewer comes back.
constexpr int kSamplesPerStorageReading = 10;

} // namespace

TelemetryHub& TelemetryHub::shared()
{
    static TelemetryHub* hub = new TelemetryHub;
    return *hub;
}

TelemetryHub::TelemetryHub(QString root, QObject* parent) : QObject(parent), m_sampler(std::move(root)) {}

TelemetryHub::~TelemetryHub()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

void TelemetryHub::start(double interval)
{
    if (m_started)
        return;
    m_started = true;
    sampleAndPublish();
    refreshHomeStorage();

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("Telemetry"));
    m_timer = new QTimer;
    // A coarse timer may fire a little late, like a timer with tolerance.
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(int(interval * 1000));
    // Runs on the hub's thread; the result is published on the hub's.
    connect(m_timer, &QTimer::timeout, m_timer, [this] {
        const TelemetrySnapshot next = takeSample();
        QMetaObject::invokeMethod(this, [this, next] { publish(next); }, Qt::QueuedConnection);
    });
    m_timer->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_timer, &QObject::deleteLater);
    m_thread->start(QThread::LowPriority);
    // Nothing runs on the thread once the application is on its way out.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_thread->quit();
            m_thread->wait();
            m_timer = nullptr;
            m_ticking = false;
        });
    }

    // The sample above is fresh: the first tick comes after the interval.
    if (hasShownViewer()) {
        m_ticking = true;
        QTimer* timer = m_timer;
        QMetaObject::invokeMethod(timer, [timer] { timer->start(); });
    }
}

void TelemetryHub::addViewer(QObject* viewer, bool shownNow)
{
    if (!viewer || m_viewers.contains(viewer))
        return;
    viewer->installEventFilter(this);
    setViewerShown(viewer, shownNow);
}

void TelemetryHub::setViewerShown(QObject* viewer, bool shown)
{
    if (!viewer)
        return;
    if (!m_viewers.contains(viewer)) {
        // Only the key is used once it is gone.
        connect(viewer, &QObject::destroyed, this, [this, viewer] {
            m_viewers.remove(viewer);
            updateTicking();
        });
    } else if (m_viewers.value(viewer) == shown) {
        return;
    }
    m_viewers.insert(viewer, shown);
    updateTicking();
}

bool TelemetryHub::hasShownViewer() const
{
    for (bool shown : m_viewers) {
        if (shown)
            return true;
    }
    return false;
}

bool TelemetryHub::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous hide and show events included: minimising a window hides
    // its widgets, restoring it shows them again.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        setViewerShown(watched, event->type() == QEvent::Show);
    return QObject::eventFilter(watched, event);
}

void TelemetryHub::updateTicking()
{
    if (!m_timer)
        return;
    const bool wanted = hasShownViewer();
    if (wanted == m_ticking)
        return;
    m_ticking = wanted;
    QTimer* timer = m_timer;
    if (!wanted) {
        QMetaObject::invokeMethod(timer, [timer] { timer->stop(); });
        return;
    }
    // A viewer came back: what it shows is as old as the pause, so a fresh
    // reading comes now, then one every interval.
    QMetaObject::invokeMethod(timer, [this, timer] {
        timer->start();
        const TelemetrySnapshot next = takeSample();
        QMetaObject::invokeMethod(this, [this, next] { publish(next); }, Qt::QueuedConnection);
    });
    m_samplesSinceStorage = 0;
    refreshHomeStorage();
}

TelemetrySnapshot TelemetryHub::takeSample()
{
    const QMutexLocker lock(&m_samplerLock);
    TelemetrySnapshot next;
    m_sampler.readCPU(next);
    m_sampler.readMemory(next);
    m_sampler.readNetwork(next);
    return next;
}

void TelemetryHub::sampleAndPublish()
{
    m_snapshot = takeSample();
    Q_EMIT snapshotChanged(m_snapshot);
}

void TelemetryHub::publish(const TelemetrySnapshot& snapshot)
{
    m_snapshot = snapshot;
    Q_EMIT snapshotChanged(m_snapshot);
    if (++m_samplesSinceStorage >= kSamplesPerStorageReading) {
        m_samplesSinceStorage = 0;
        refreshHomeStorage();
    }
}

void TelemetryHub::refreshHomeStorage()
{
    // statvfs may wait on a slow or network home: never on the GUI thread,
    // and one reading at a time.
    if (m_readingStorage) {
        m_storageAgain = true;
        return;
    }
    m_readingStorage = true;
    const QString path = m_storagePath.isEmpty() ? os::Paths::home() : m_storagePath;
    auto* watcher = new QFutureWatcher<std::optional<StorageSnapshot>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const std::optional<StorageSnapshot> reading = watcher->result();
        watcher->deleteLater();
        m_readingStorage = false;
        if (reading != m_homeStorage) {
            m_homeStorage = reading;
            Q_EMIT homeStorageChanged();
        }
        if (m_storageAgain) {
            m_storageAgain = false;
            refreshHomeStorage();
        }
    });
    watcher->setFuture(QtConcurrent::run([path] { return StorageSnapshot::read(path); }));
}
