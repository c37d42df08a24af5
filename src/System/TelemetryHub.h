#pragma once
#include "System/TelemetrySampler.h"
#include "System/TelemetrySnapshot.h"

#include <QObject>

class QTimer;

// The one source of live readings: samples at a fixed interval (the /proc
// and /sys reads on a worker thread) and publishes each snapshot on the GUI
// thread, also when it did not change. The status
// bar, the System page and the tray icon follow it. Started once; it has no
// stop.
class TelemetryHub : public QObject {
    Q_OBJECT
public:
    static TelemetryHub& shared();
    explicit TelemetryHub(QString root = QStringLiteral("/"), QObject* parent = nullptr);

    const TelemetrySnapshot& snapshot() const { return m_snapshot; }
    TelemetrySampler& sampler() { return m_sampler; }
    bool isRunning() const { return m_timer != nullptr; }

    // Samples at once, then every `interval` seconds; does nothing when running.
    void start(double interval);
    // One sample taken and published on the calling thread.
    void sampleAndPublish();

Q_SIGNALS:
    void snapshotChanged(const TelemetrySnapshot& snapshot);

private:
    void tick();

    TelemetrySampler m_sampler;
    TelemetrySnapshot m_snapshot;
    QTimer* m_timer = nullptr;
    bool m_reading = false;
};
