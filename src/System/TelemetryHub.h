#pragma once
#include "System/StorageSnapshot.h"
#include "System/TelemetrySampler.h"
#include "System/TelemetrySnapshot.h"

#include <QObject>

#include <optional>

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
    // The one reading of the home volume's capacity that every free-space
    // figure shows (status bar, tray menu, System and Drives pages): read
    // on a worker at start and on every sample, so all of them agree.
    const std::optional<StorageSnapshot>& homeStorage() const { return m_homeStorage; }
    // A fresh reading now (after a cleaning, say); the answer comes with
    // homeStorageChanged.
    void refreshHomeStorage();
    // The folder whose volume is read; the home folder unless set.
    void setStoragePath(QString path) { m_storagePath = std::move(path); }
    TelemetrySampler& sampler() { return m_sampler; }
    bool isRunning() const { return m_timer != nullptr; }

    // Samples at once, then every `interval` seconds; does nothing when running.
    void start(double interval);
    // One sample taken and published on the calling thread.
    void sampleAndPublish();

Q_SIGNALS:
    void snapshotChanged(const TelemetrySnapshot& snapshot);
    // homeStorage() has a new value.
    void homeStorageChanged();

private:
    void tick();

    TelemetrySampler m_sampler;
    TelemetrySnapshot m_snapshot;
    QTimer* m_timer = nullptr;
    bool m_reading = false;
    std::optional<StorageSnapshot> m_homeStorage;
    QString m_storagePath;
    bool m_readingStorage = false;
    bool m_storageAgain = false;
};
