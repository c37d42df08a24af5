#pragma once
#include "System/StorageSnapshot.h"
#include "System/TelemetrySampler.h"
#include "System/TelemetrySnapshot.h"

#include <QHash>
#include <QMutex>
#include <QObject>

#include <optional>

class QThread;
class QTimer;

// The one source of live readings: samples at a fixed interval and publishes
// each snapshot on the GUI thread, also when it did not change. The status
// bar, the System page and the tray icon follow it. Started once; it has no
// stop.
//
// The interval's timer and the /proc and /sys reads live on a thread of the
// hub's own, so a tick wakes that thread once and the GUI thread once, for
// the result. Readings nobody sees are not taken: the timer runs only while
// at least one viewer is on screen (the status bar of a shown, unminimised
// window, the System page, a tray icon showing readings, an open tray menu),
// and a viewer coming back gets a fresh reading at once.
class TelemetryHub : public QObject {
    Q_OBJECT
public:
    static TelemetryHub& shared();
    explicit TelemetryHub(QString root = QStringLiteral("/"), QObject* parent = nullptr);
    ~TelemetryHub() override;

    const TelemetrySnapshot& snapshot() const { return m_snapshot; }
    // The one reading of the home volume's capacity that every free-space
    // figure shows (status bar, tray menu, System and Drives pages): read on
    // a worker at start, on every tenth sample, when a viewer comes back and
    // on request, so all of them agree.
    const std::optional<StorageSnapshot>& homeStorage() const { return m_homeStorage; }
    // A fresh reading now (after a cleaning, say); the answer comes with
    // homeStorageChanged.
    void refreshHomeStorage();
    // The folder whose volume is read; the home folder unless set.
    void setStoragePath(QString path) { m_storagePath = std::move(path); }
    // Set it up (a test's clock) before start().
    TelemetrySampler& sampler() { return m_sampler; }
    // start() was called.
    bool isRunning() const { return m_started; }
    // The interval's timer runs: started, and a viewer is on screen.
    bool isTicking() const { return m_ticking; }

    // Samples at once, then every `interval` seconds while a viewer is
    // shown; does nothing when running.
    void start(double interval);
    // One sample taken and published on the calling thread.
    void sampleAndPublish();

    // `viewer` shows the readings while it is on screen. A widget is
    // followed through its show and hide events (a window that is hidden or
    // minimised hides its widgets with it); `shownNow` is its state at the
    // call. The viewer stops counting when it is destroyed.
    void addViewer(QObject* viewer, bool shownNow);
    // For a viewer without show and hide events of its own (the tray icon).
    void setViewerShown(QObject* viewer, bool shown);
    bool hasShownViewer() const;

Q_SIGNALS:
    void snapshotChanged(const TelemetrySnapshot& snapshot);
    // homeStorage() has a new value.
    void homeStorageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TelemetrySnapshot takeSample();
    void publish(const TelemetrySnapshot& snapshot);
    void updateTicking();

    TelemetrySampler m_sampler;
    // The sampler is used by the hub's thread and by sampleAndPublish().
    QMutex m_samplerLock;
    TelemetrySnapshot m_snapshot;
    bool m_started = false;
    bool m_ticking = false;
    QThread* m_thread = nullptr;
    QTimer* m_timer = nullptr; // lives on m_thread
    int m_samplesSinceStorage = 0;
    QHash<QObject*, bool> m_viewers;
    std::optional<StorageSnapshot> m_homeStorage;
    QString m_storagePath;
    bool m_readingStorage = false;
    bool m_storageAgain = false;
};
