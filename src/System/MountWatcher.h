#pragma once
#include "System/DriveProbes.h"

#include <QHash>
#include <QObject>

class QSocketNotifier;

// Follows the mount table (/proc/self/mountinfo, which signals every change)
// and reports volumes that appear and go. A volume whose device still exists
// when its mount goes was unmounted on purpose; one whose device went with it
// was pulled out. The table is read on a worker thread.
class MountWatcher : public QObject {
    Q_OBJECT
public:
    explicit MountWatcher(QObject* parent = nullptr);
    ~MountWatcher() override;

    // True once the table as it was at the start has been read; changes
    // before that moment are not reported.
    bool isPrimed() const { return m_primed; }

Q_SIGNALS:
    void mounted(const QString& mountPoint);
    void unmounted(const QString& mountPoint, bool deviceStillPresent);

private:
    struct Snapshot {
        QHash<QString, DriveProbes::MountEntry> drives; // by mount point
        QHash<QString, bool> deviceStillPresent;
    };
    void reread();
    void apply(const Snapshot& snapshot);

    QSocketNotifier* m_notifier = nullptr;
    int m_fd = -1;
    QHash<QString, DriveProbes::MountEntry> m_known;
    bool m_reading = false;
    bool m_again = false;
    bool m_primed = false;
};
