#include "System/MountWatcher.h"

#include <QFutureWatcher>
#include <QSocketNotifier>
#include <QtConcurrent>

#include <fcntl.h>
#include <unistd.h>

MountWatcher::MountWatcher(QObject* parent) : QObject(parent)
{
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MountWatcher::reread);
    }
    reread(); // the first read only learns what is there
}

MountWatcher::~MountWatcher()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void MountWatcher::reread()
{
    if (m_reading) {
        m_again = true;
        return;
    }
    m_reading = true;
    auto* watcher = new QFutureWatcher<Snapshot>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_reading = false;
        apply(watcher->result());
        if (m_again) {
            m_again = false;
            reread();
        }
    });
    const QHash<QString, DriveProbes::MountEntry> known = m_known;
    watcher->setFuture(QtConcurrent::run([known] {
        Snapshot snapshot;
        for (const DriveProbes::MountEntry& entry : DriveProbes::driveMounts(DriveProbes::readMountInfo()))
            snapshot.drives.insert(entry.mountPoint, entry);
        // Looked up now, before anything else can change: whether the
        // device of each vanished mount is still there.
        for (auto it = known.constBegin(); it != known.constEnd(); ++it) {
            if (!snapshot.drives.contains(it.key()))
                snapshot.deviceStillPresent.insert(it.key(),
                                                   DriveProbes::blockDeviceExists(it->major, it->minor));
        }
        return snapshot;
    }));
}

void MountWatcher::apply(const Snapshot& snapshot)
{
    const QHash<QString, DriveProbes::MountEntry> previous = m_known;
    m_known = snapshot.drives;
    if (!m_primed) {
        m_primed = true;
        return;
    }
    for (auto it = previous.constBegin(); it != previous.constEnd(); ++it) {
        if (!m_known.contains(it.key()))
            Q_EMIT unmounted(it.key(), snapshot.deviceStillPresent.value(it.key(), true));
    }
    for (auto it = m_known.constBegin(); it != m_known.constEnd(); ++it) {
        if (!previous.contains(it.key()))
            Q_EMIT mounted(it.key());
    }
}
