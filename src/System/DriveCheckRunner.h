#pragma once
#include "System/DriveCheck.h"

#include <QObject>

#include <optional>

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
    // Starts checking `drive` on a worker; false while another check runs.
    bool start(const DriveInfo& drive);
    // The result of a check that finished while nobody listened; given once.
    std::optional<DriveCheck::Outcome> takeUnclaimed();

Q_SIGNALS:
    void finished(const QString& volumeName, const DriveCheck::Outcome& outcome);

private:
    bool m_running = false;
    QString m_volume;
    std::optional<DriveCheck::Outcome> m_unclaimed;
};
