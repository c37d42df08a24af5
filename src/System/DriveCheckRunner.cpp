/*
 * Runs one drive check at a time on a worker and hands its outcome to the listeners of finished,
 * or keeps it for takeUnclaimed when there are none. The stop request and the semaphore are shared
 * with the worker, so leaveForQuit can ask it to let go and wait until it has.
 */
#include "System/DriveCheckRunner.h"

#include "OS/FutureCall.h"
#include "System/DiskService.h"
#include "System/DriveProbes.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>

DriveCheckRunner& DriveCheckRunner::shared()
{
    // Never deleted, so it outlives the pages that use it. The first call must come after the
    // application object exists, or the quit hook is not connected.
    static DriveCheckRunner* runner = new DriveCheckRunner;
    return *runner;
}

DriveCheckRunner::DriveCheckRunner()
{
    // However the application ends (the quit guard, a logout's SIGTERM),
    // a drive the check unmounted is not left so.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DriveCheckRunner::leaveForQuit);
}

bool DriveCheckRunner::start(const DriveInfo& drive)
{
    if (m_running)
        return false;
    m_running = true;
    m_volume = DriveProbes::volumeName(drive.mountPoint);
    m_driveID = drive.id;
    m_unclaimed.reset();
    auto stop = std::make_shared<DiskService::CallStop>();
    auto done = std::make_shared<QSemaphore>();
    m_stop = stop;
    m_done = done;
    os::whenFinished(this, QtConcurrent::run([drive, stop, done] {
                         const DriveCheck::Outcome outcome = DriveCheck::verifyVolume(drive, stop.get());
                         // Released before the result is delivered, because leaveForQuit waits for
                         // the worker and not for the callback below.
                         done->release();
                         return outcome;
                     }),
                     [this](const DriveCheck::Outcome& outcome) {
                         const QString volume = m_volume;
                         const QString driveID = m_driveID;
                         // Cleared before the signal, so a slot may start the next check at once.
                         m_running = false;
                         m_volume.clear();
                         m_driveID.clear();
                         m_stop.reset();
                         m_done.reset();
                         if (!isSignalConnected(QMetaMethod::fromSignal(&DriveCheckRunner::finished)))
                             m_unclaimed = outcome;
                         // An outcome without a verdict leaves the drive's earlier mark as it was.
                         if (outcome.consistent == false)
                             m_foundErrors.insert(driveID);
                         else if (outcome.consistent == true)
                             m_foundErrors.remove(driveID);
                         Q_EMIT finished(volume, outcome);
                     });
    return true;
}

void DriveCheckRunner::leaveForQuit()
{
    if (!m_running || !m_stop)
        return;
    m_stop->request();
    // The worker hands the mount over at once; a scrub that cannot be
    // stopped is not waited for here.
    m_done->tryAcquire(1, 10'000);
}

std::optional<DriveCheck::Outcome> DriveCheckRunner::takeUnclaimed()
{
    return std::exchange(m_unclaimed, std::nullopt);
}
