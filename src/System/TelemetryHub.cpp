#include "System/TelemetryHub.h"

#include <QTimer>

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
    connect(m_timer, &QTimer::timeout, this, &TelemetryHub::sampleAndPublish);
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
