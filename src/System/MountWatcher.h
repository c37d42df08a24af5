#pragma once
#include <QObject>

class QThread;
class MountWatcherWorker;

// Reports volumes that are mounted, ejected and pulled out while mounted.
// It follows the mount table (/proc/self/mountinfo, which signals every
// change), the disk service's signals and the kernel's device events on a
// thread of its own, and tells ejects from disconnects by the order of
// those reports (RemovalOrder).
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
    void ejected(const QString& mountPoint);
    void disconnected(const QString& mountPoint);

private:
    QThread* m_thread = nullptr;
    MountWatcherWorker* m_worker = nullptr;
    bool m_primed = false;
};
