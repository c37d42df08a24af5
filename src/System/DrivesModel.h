#pragma once
#include "System/DriveCheck.h"
#include "System/DriveHealth.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class MountWatcher;

// The state behind the Drives page: the mounted drives and the connection
// history (every mount, clean unmount and
// unexpected disconnect while the model lives), kept in drive-events.json.
// Probes run on worker threads; every field is written on the GUI thread.
class DrivesModel : public QObject {
    Q_OBJECT
public:
    static constexpr int maxEvents = 500;

    // Reads the history and, when `observeMounts`, starts following mounts.
    explicit DrivesModel(bool observeMounts = true, QObject* parent = nullptr);
    ~DrivesModel() override;
    // The history file is being written (on a worker).
    bool isSaving() const { return m_saving; }

    const QList<DriveInfo>& drives() const { return m_drives; }
    const QList<DriveEvent>& events() const { return m_events; }
    bool isRefreshing() const { return m_isRefreshing; }
    // Mounts from now on are noticed.
    bool isWatchingMounts() const;
    // The disk sleep of the external drives as one reading (the shortest
    // timer that is on, 0 when all are off), nothing when none was read.
    std::optional<int> disksleepMinutes() const { return m_disksleepMinutes; }
    // One drive's own disk sleep, by its id; nothing when it was not read.
    std::optional<int> disksleepMinutes(const QString& driveID) const;
    // How a drive can be checked, by its id, as of the last refresh.
    std::optional<DriveCheck::Plan> checkPlan(const QString& driveID) const;
    bool isVerifying() const { return m_isVerifying; }
    // The last finished check's lines; nothing while one runs and before
    // the first. One for the whole model: it belongs to the last drive
    // checked.
    const std::optional<QString>& verifyOutput() const { return m_verifyOutput; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    // The drive's last check ran to its end and found file system errors
    // (while this application runs).
    bool checkFoundErrors(const QString& driveID) const;
    // The unexpected disconnects of the last 7 days, or nothing.
    std::optional<QString> disconnectSummary() const;

    struct Readings {
        QHash<QString, int> disksleepByDrive;           // by drive id
        QHash<QString, DriveCheck::Plan> checkPlans;    // by drive id
    };

    void refresh();
    // Publishes the result of a refresh (the refresh's last step).
    void applyRefresh(const QList<DriveInfo>& drives, std::optional<int> disksleepMinutes,
                      const Readings& readings = {});
    // Checks the drive read-only on a worker; ignored while a check runs,
    // also one an earlier page started.
    void verify(const DriveInfo& drive);
    // The refresh's reading of the live system, for a worker thread.
    static std::pair<QList<DriveInfo>, Readings> readSystem();
    void clearHistory();
    void record(const DriveEvent& event);

    void handleDidMount(const QString& volumeName);
    void handleWillUnmount(const QString& volumeName);
    void handleDidUnmount(const QString& volumeName);
    // The watcher's reports; a check's own unmount and mount again are not
    // recorded.
    void volumeMounted(const QString& volumeName);
    void volumeEjected(const QString& volumeName);

    static QString eventsFileURL();
    // The history file's form: an array of {id, date, kind, volumeName};
    // nothing when any part of it is not in that form.
    static std::optional<QList<DriveEvent>> decodeEvents(const QByteArray& bytes);
    static QByteArray encodeEvents(const QList<DriveEvent>& events);

Q_SIGNALS:
    void changed();

private:
    struct HistoryWrite {
        QString failure;              // empty when the history landed
        bool stillUnreadable = false; // the unreadable old file could not be moved aside
    };
    static HistoryWrite writeHistory(const QString& path, const QByteArray& bytes, bool moveAside);
    void checkFinished(const QString& volumeName, const DriveCheck::Outcome& outcome);
    void loadEvents();
    void saveEvents();

    QList<DriveInfo> m_drives;
    QList<DriveEvent> m_events;
    bool m_isRefreshing = false;
    std::optional<int> m_disksleepMinutes;
    std::optional<QString> m_statusMessage;
    Readings m_readings;
    bool m_isVerifying = false;
    std::optional<QString> m_verifyOutput;
    QString m_checking;      // the volume a running check unmounts and mounts
    bool m_checkMounted = false; // its mount again was already reported
    QString m_mountAfterCheck;   // a check's mount again still to come
    QSet<QString> m_expectedUnmounts;
    bool m_historyUnreadable = false; // an existing file failed to decode
    bool m_saving = false;     // a write of the history is under way
    bool m_saveAgain = false;  // and another event waits for the next one
    QFuture<HistoryWrite> m_write;
    MountWatcher* m_watcher = nullptr;
};
