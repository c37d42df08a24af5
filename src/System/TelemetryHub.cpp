#include "System/TelemetryHub.h"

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

void TelemetryHub::tick()
{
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
