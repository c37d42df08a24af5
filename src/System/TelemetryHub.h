#pragma once
#include "System/StorageSnapshot.h"
#include "System/TelemetrySampler.h"
#include "System/TelemetrySnapshot.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QWaitCondition>

#include <functional>
#include <optional>

class QTimer;

// The one source of live readings: samples at a fixed interval and publishes
// each snapshot on the GUI thread, also when it did not change. The status
// bar, the System page and the tray icon follow it. Started once; it has no
// stop.
//
// The interval's timer runs on the GUI thread and the sample is taken there:
// the counters under /proc and /sys are made by the kernel from memory as
// they are read (tens of microseconds, never a wait on a disk or another
// process), and a viewer has to repaint on the GUI thread anyway, so one
// thread wakes per sample rather than a sampling thread and then the GUI
// thread. Readings nobody sees are not taken: the timer runs only while at
// least one viewer is on screen (the status bar of a shown, unminimised
// window, the System page, a tray icon showing readings, an open tray menu),
// and a viewer coming back gets a fresh reading at once. A sample whose texts
// (the hub's Look) are those of the last one published is not published unless a
// viewer that follows every sample is shown (the open tray menu, whose
// process rows refresh with each): an idle window is not repainted to show
// the same figures again.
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
    // The folder whose volume is read; the home folder unless set. Before start().
    void setStoragePath(QString path) { m_storagePath = std::move(path); }
    // What reads the volume (tests count and script the readings). Before start().
    void setStorageReader(std::function<std::optional<StorageSnapshot>(const QString&)> reader)
    {
        m_storageReader = std::move(reader);
    }
    // Set it up (a test's clock) before start().
    TelemetrySampler& sampler() { return m_sampler; }
    // start() was called.
    bool isRunning() const { return m_started; }
    // The interval's timer runs: started, and a viewer is on screen.
    bool isTicking() const { return m_ticking; }

    // Samples at once, then every `interval` seconds while a viewer is
    // shown; does nothing when running.
    void start(double interval);
    // One sample taken and published now.
    void sampleAndPublish();
    // Samples taken so far, published or not.
    int sampleCount() const { return m_sampleCount; }

    // What a viewer follows: the texts the readings are shown in, or every
    // sample (a view that does more work on each, like the open tray menu).
    enum class Follows { shownTexts, everySample };
    // `viewer` shows the readings while it is on screen. A widget is
    // followed through its show and hide events (a window that is hidden or
    // minimised hides its widgets with it); `shownNow` is its state at the
    // call. The viewer stops counting when it is destroyed.
    void addViewer(QObject* viewer, bool shownNow, Follows follows = Follows::shownTexts);
    // For a viewer without show and hide events of its own (the tray icon).
    void setViewerShown(QObject* viewer, bool shown, Follows follows = Follows::shownTexts);
    bool hasShownViewer() const;

Q_SIGNALS:
    void snapshotChanged(const TelemetrySnapshot& snapshot);
    // homeStorage() has a new value.
    void homeStorageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Viewer {
        bool shown = false;
        Follows follows = Follows::shownTexts;
    };
    // A new sample, unless it shows what the last published one showed and
    // neither `always` nor a viewer of every sample asks for it.
    std::optional<TelemetrySnapshot> takeSample(bool always);
    // Brings m_look up to `snapshot`; true when a text changed.
    bool updateLook(const TelemetrySnapshot& snapshot);
    // One tick of the timer.
    void tick();
    void publish(const TelemetrySnapshot& snapshot);
    void updateTicking();
    // Reads the volume on the thread pool (from any thread); a changed
    // reading is delivered on the GUI thread.
    void readStorage();
    void takeStorage(const std::optional<StorageSnapshot>& reading);

    TelemetrySampler m_sampler;
    // Every text a viewer makes of a snapshot (status bar, System page, tray
    // icon and menu), as of the last sample: two samples with the same texts
    // look the same everywhere. A text is made again only when its reading
    // changed (the memory total never does, an idle link's rates rarely).
    struct Look {
        bool known = false;
        int cpuPercent = 0;
        int memoryPercent = 0;
        qint64 usedBytes = 0;
        qint64 totalBytes = 0;
        double download = 0;
        double upload = 0;
        QString used;
        QString total;
        QString downloadRate;
        QString uploadRate;
        QString compactDownload;
    };
    Look m_look;
    int m_sampleCount = 0;
    // A shown viewer follows every sample.
    bool m_everySample = false;
    TelemetrySnapshot m_snapshot;
    bool m_started = false;
    bool m_ticking = false;
    QTimer* m_timer = nullptr;
    int m_samplesSinceStorage = 0;
    QHash<QObject*, Viewer> m_viewers;
    std::optional<StorageSnapshot> m_homeStorage;
    QString m_storagePath;
    std::function<std::optional<StorageSnapshot>(const QString&)> m_storageReader;
    // One volume reading at a time; one asked for meanwhile runs after it.
    QMutex m_storageLock;
    bool m_readingStorage = false;
    bool m_storageAgain = false;
    bool m_closing = false;
    std::optional<StorageSnapshot> m_lastStorage; // the last reading delivered
    QWaitCondition m_storageDone;
};
