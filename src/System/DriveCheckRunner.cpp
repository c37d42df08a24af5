#include "System/DriveCheckRunner.h"

#include "OS/FutureCall.h"
#include "System/DriveProbes.h"

#include <QtConcurrent>

DriveCheckRunner& DriveCheckRunner::shared()
{
    static DriveCheckRunner* runner = new DriveCheckRunner;
    return *runner;
}

bool DriveCheckRunner::start(const DriveInfo& drive)
{
    if (m_running)
        return false;
    m_running = true;
    m_volume = DriveProbes::volumeName(drive.mountPoint);
    m_unclaimed.reset();
    os::whenFinished(this, QtConcurrent::run([drive] { return DriveCheck::verifyVolume(drive); }),
                     [this](const DriveCheck::Outcome& outcome) {
                         const QString volume = m_volume;
                         m_running = false;
                         m_volume.clear();
                         if (!isSignalConnected(QMetaMethod::fromSignal(&DriveCheckRunner::finished)))
                             m_unclaimed = outcome;
                         Q_EMIT finished(volume, outcome);
                     });
    return true;
}

std::optional<DriveCheck::Outcome> DriveCheckRunner::takeUnclaimed()
{
    return std::exchange(m_unclaimed, std::nullopt);
}
