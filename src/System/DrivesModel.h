#pragma once
#include "System/DriveHealth.h"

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

    const QList<DriveInfo>& drives() const { return m_drives; }
    const QList<DriveEvent>& events() const { return m_events; }
    bool isRefreshing() const { return m_isRefreshing; }
    // Mounts from now on are noticed.
    bool isWatchingMounts() const;
    // Disk sleep cannot be read here: always nothing.
    std::optional<int> disksleepMinutes() const { return m_disksleepMinutes; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    // The unexpected disconnects of the last 7 days, or nothing.
    std::optional<QString> disconnectSummary() const;

    void refresh();
    // Publishes the result of a refresh (the refresh's last step).
    void applyRefresh(const QList<DriveInfo>& drives, std::optional<int> disksleepMinutes);
    void clearHistory();
    void record(const DriveEvent& event);

    void handleDidMount(const QString& volumeName);
    void handleWillUnmount(const QString& volumeName);
    void handleDidUnmount(const QString& volumeName);

    static QString eventsFileURL();
    // The history file's form: an array of {id, date, kind, volumeName};
    // nothing when any part of it is not in that form.
    static std::optional<QList<DriveEvent>> decodeEvents(const QByteArray& bytes);
    static QByteArray encodeEvents(const QList<DriveEvent>& events);

Q_SIGNALS:
    void changed();

private:
    void loadEvents();
    void saveEvents();

    QList<DriveInfo> m_drives;
    QList<DriveEvent> m_events;
    bool m_isRefreshing = false;
    std::optional<int> m_disksleepMinutes;
    std::optional<QString> m_statusMessage;
    QSet<QString> m_expectedUnmounts;
    bool m_historyUnreadable = false; // an existing file failed to decode
    MountWatcher* m_watcher = nullptr;
};
