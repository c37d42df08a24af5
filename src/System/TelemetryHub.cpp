#include "System/TelemetryHub.h"

#include "OS/Paths.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

TelemetryHub& TelemetryHub::shared()
{
    static TelemetryHub* hub = new TelemetryHub;
    return *hub;
}

TelemetryHub::TelemetryHub(QString root, QObject* parent) : QObject(parent), m_sampler(std::move(root)) {}

void TelemetryHub::start(double interval)
{
    if (m_timer)
        return;
    sampleAndPublish();
    refreshHomeStorage();
    m_timer = new QTimer(this);
    // A coarse timer may fire a little late, like a timer with tolerance.
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(int(interval * 1000));
    connect(m_timer, &QTimer::timeout, this, &TelemetryHub::tick);
    m_timer->start();
}

void TelemetryHub::sampleAndPublish()
{
    TelemetrySnapshot next;
    m_sampler.readCPU(next);
    m_sampler.readMemory(next);
    m_sampler.readNetwork(next);
    m_snapshot = next;
    Q_EMIT snapshotChanged(m_snapshot);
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

void TelemetryHub::tick()
{
    refreshHomeStorage();
    // The readings are taken on a worker thread and published here; a tick
    // that finds the previous reading still running is skipped, so the
    // sampler is only ever used by one thread at a time.
    if (m_reading)
        return;
    m_reading = true;
    auto* watcher = new QFutureWatcher<TelemetrySnapshot>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        m_reading = false;
        m_snapshot = watcher->result();
        watcher->deleteLater();
        Q_EMIT snapshotChanged(m_snapshot);
    });
    TelemetrySampler* sampler = &m_sampler;
    watcher->setFuture(QtConcurrent::run([sampler] {
        TelemetrySnapshot next;
        sampler->readCPU(next);
        sampler->readMemory(next);
        sampler->readNetwork(next);
        return next;
    }));
}
