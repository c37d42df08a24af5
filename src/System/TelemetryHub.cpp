#include "System/TelemetryHub.h"

#include "OS/Paths.h"
#include "System/StatusSegment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>
#include <QTimer>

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
    // A volume reading on the pool still refers to the hub.
    QMutexLocker lock(&m_storageLock);
    m_closing = true;
    while (m_readingStorage)
        m_storageDone.wait(&m_storageLock);
}

void TelemetryHub::start(double interval)
{
    if (m_started)
        return;
    m_started = true;
    sampleAndPublish();
    refreshHomeStorage();

    m_timer = new QTimer(this);
    // A coarse timer may fire a little late, like a timer with tolerance,
    // and so shares its wake-up with other timers due about then.
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(int(interval * 1000));
    connect(m_timer, &QTimer::timeout, this, &TelemetryHub::tick);
    // Nothing is sampled once the application is on its way out.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_timer->stop();
            m_ticking = false;
        });
    }

    // The sample above is fresh: the first tick comes after the interval.
    if (hasShownViewer()) {
        m_ticking = true;
        m_timer->start();
    }
}

void TelemetryHub::addViewer(QObject* viewer, bool shownNow, Follows follows)
{
    if (!viewer || m_viewers.contains(viewer))
        return;
    viewer->installEventFilter(this);
    setViewerShown(viewer, shownNow, follows);
}

void TelemetryHub::setViewerShown(QObject* viewer, bool shown, Follows follows)
{
    if (!viewer)
        return;
    const auto known = m_viewers.constFind(viewer);
    if (known == m_viewers.cend()) {
        // Only the key is used once it is gone.
        connect(viewer, &QObject::destroyed, this, [this, viewer] {
            m_viewers.remove(viewer);
            updateTicking();
        });
    } else if (known->shown == shown && known->follows == follows) {
        return;
    }
    m_viewers.insert(viewer, Viewer{shown, follows});
    updateTicking();
}

bool TelemetryHub::hasShownViewer() const
{
    for (const Viewer& v : m_viewers) {
        if (v.shown)
            return true;
    }
    return false;
}

bool TelemetryHub::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous hide and show events included: minimising a window hides
    // its widgets, restoring it shows them again.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        const Follows follows = m_viewers.value(watched).follows;
        setViewerShown(watched, event->type() == QEvent::Show, follows);
    }
    return QObject::eventFilter(watched, event);
}

void TelemetryHub::updateTicking()
{
    bool everySample = false;
    for (const Viewer& v : m_viewers)
        everySample = everySample || (v.shown && v.follows == Follows::everySample);
    m_everySample = everySample;

    if (!m_timer)
        return;
    const bool wanted = hasShownViewer();
    if (wanted == m_ticking)
        return;
    m_ticking = wanted;
    if (!wanted) {
        m_timer->stop();
        return;
    }
    // A viewer came back: what it shows is as old as the pause, so a fresh
    // reading comes now, then one every interval. It is published from the
    // event loop, not from inside the show event or call that brought the
    // viewer back.
    m_timer->start();
    m_samplesSinceStorage = 0;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_ticking)
                publish(*takeSample(true));
        },
        Qt::QueuedConnection);
    refreshHomeStorage();
}

std::optional<TelemetrySnapshot> TelemetryHub::takeSample(bool always)
{
    TelemetrySnapshot next;
    m_sampler.readCPU(next);
    m_sampler.readMemory(next);
    m_sampler.readNetwork(next);
    ++m_sampleCount;
    const bool changed = updateLook(next);
    if (!always && !m_everySample && !changed)
        return std::nullopt;
    return next;
}

bool TelemetryHub::updateLook(const TelemetrySnapshot& s)
{
    Look& look = m_look;
    const bool first = !look.known;
    look.known = true;
    bool changed = first;
    // Status bar, System page, tray menu and the tray title's percentages.
    const int cpu = TelemetrySnapshot::percentNumber(s.cpuUsage);
    const double memoryFraction = s.ramTotalBytes < 1 ? 0.0 : double(s.ramUsedBytes) / double(s.ramTotalBytes);
    const int memory = TelemetrySnapshot::percentNumber(memoryFraction);
    changed = changed || cpu != look.cpuPercent || memory != look.memoryPercent;
    look.cpuPercent = cpu;
    look.memoryPercent = memory;
    const auto remake = [&changed, first](auto input, auto& lastInput, QString& text, auto format) {
        if (!first && input == lastInput)
            return;
        lastInput = input;
        QString made = format(input);
        if (made != text) {
            text = std::move(made);
            changed = true;
        }
    };
    remake(s.ramUsedBytes, look.usedBytes, look.used, &TelemetrySnapshot::gigabytesText);
    remake(s.ramTotalBytes, look.totalBytes, look.total, &TelemetrySnapshot::gigabytesText);
    remake(s.uploadBytesPerSecond, look.upload, look.uploadRate, &TelemetrySnapshot::rateText);
    // The download rate shows in two forms: the tray title's is compact.
    if (first || s.downloadBytesPerSecond != look.download) {
        look.download = s.downloadBytesPerSecond;
        QString rate = TelemetrySnapshot::rateText(look.download);
        QString compact = StatusSegment::compactRate(look.download);
        if (rate != look.downloadRate || compact != look.compactDownload) {
            look.downloadRate = std::move(rate);
            look.compactDownload = std::move(compact);
            changed = true;
        }
    }
    return changed;
}

void TelemetryHub::tick()
{
    if (const auto next = takeSample(false))
        publish(*next);
    if (++m_samplesSinceStorage >= kSamplesPerStorageReading) {
        m_samplesSinceStorage = 0;
        readStorage();
    }
}

void TelemetryHub::sampleAndPublish()
{
    publish(*takeSample(true));
}

void TelemetryHub::publish(const TelemetrySnapshot& snapshot)
{
    m_snapshot = snapshot;
    Q_EMIT snapshotChanged(m_snapshot);
}

void TelemetryHub::refreshHomeStorage()
{
    readStorage();
}

void TelemetryHub::readStorage()
{
    // statvfs may wait on a slow or network home: never on the GUI thread,
    // and one reading at a time.
    {
        const QMutexLocker lock(&m_storageLock);
        if (m_closing)
            return;
        if (m_readingStorage) {
            m_storageAgain = true;
            return;
        }
        m_readingStorage = true;
    }
    const QString path = m_storagePath.isEmpty() ? os::Paths::home() : m_storagePath;
    QThreadPool::globalInstance()->start([this, path] {
        for (;;) {
            const std::optional<StorageSnapshot> reading =
                m_storageReader ? m_storageReader(path) : StorageSnapshot::read(path);
            const QMutexLocker lock(&m_storageLock);
            // Only a change wakes the GUI thread.
            if (reading != m_lastStorage && !m_closing) {
                m_lastStorage = reading;
                QMetaObject::invokeMethod(this, [this, reading] { takeStorage(reading); }, Qt::QueuedConnection);
            }
            if (m_storageAgain && !m_closing) {
                m_storageAgain = false;
                continue;
            }
            m_storageAgain = false;
            m_readingStorage = false;
            m_storageDone.wakeAll();
            return;
        }
    });
}

void TelemetryHub::takeStorage(const std::optional<StorageSnapshot>& reading)
{
    if (reading == m_homeStorage)
        return;
    m_homeStorage = reading;
    Q_EMIT homeStorageChanged();
}
