#pragma once
#include "System/DriveCheck.h"

#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

class QSemaphore;
namespace DiskService {
class CallStop;
}

// The one drive check that runs at a time, for the whole application: the
// Drives page and its model are deleted when the user switches away, while
// a check goes on to its end (the drive is mounted again). A model made
// later takes up the running check, or the result that nobody received.
class DriveCheckRunner : public QObject {
    Q_OBJECT
public:
    static DriveCheckRunner& shared();

    bool isRunning() const { return m_running; }
    // The volume name of the drive being checked.
    const QString& checkingVolume() const { return m_volume; }
    // The drive being checked, by its id.
    const QString& checkingDriveID() const { return m_driveID; }
    // Starts checking `drive` on a worker; false while another check runs.
    bool start(const DriveInfo& drive);
    // The result of a check that finished while nobody listened; given once.
    std::optional<DriveCheck::Outcome> takeUnclaimed();
    // The drive's last check ran to its end and found file system errors;
    // it stands until a later check of the drive runs to its end.
    bool foundErrors(const QString& driveID) const { return m_foundErrors.contains(driveID); }
    // The application is ending: stop waiting for the checker, which the
    // disk service runs to its end, and leave the mount again to a helper
    // that outlives this program. Waits (briefly) for the worker to let go.
    // Also run when the application quits.
    void leaveForQuit();

Q_SIGNALS:
    void finished(const QString& volumeName, const DriveCheck::Outcome& outcome);

private:
    DriveCheckRunner();

    bool m_running = false;
    QString m_volume;
    QString m_driveID;
    std::optional<DriveCheck::Outcome> m_unclaimed;
    QSet<QString> m_foundErrors; // drive ids
    std::shared_ptr<DiskService::CallStop> m_stop;
    std::shared_ptr<QSemaphore> m_done;
};
