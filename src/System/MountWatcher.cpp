/*
 * Follows volumes coming and going on a worker thread and passes the results on as signals. Three
 * sources wake the worker: the mount table, the kernel's device events and the disk service's
 * D-Bus signals. Each removal report goes into one RemovalOrder, whose outcomes are emitted as
 * ejected or disconnected; new mounts come from comparing two readings of the table. The first
 * reading fills that state without announcing mounts, and primed follows it. The worker's state
 * needs no lock, since it is used on that one thread.
 */
#include "System/MountWatcher.h"

#include "System/DiskService.h"
#include "System/DriveProbes.h"
#include "System/RemovalOrder.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

// Lives on the watcher's own thread: every report is handled there, one at
// a time and in the order it arrived, and the mount table is read at once
// when it signals, so what the table says belongs to that moment.
class MountWatcherWorker : public QObject {
    Q_OBJECT
public:
    ~MountWatcherWorker() override
    {
        // The notifiers go before their descriptors are closed, so neither is left watching a
        // closed number that the system may hand out again.
        delete m_tableNotifier;
        delete m_kernelNotifier;
        if (m_tableFd >= 0)
            ::close(m_tableFd);
        if (m_kernelFd >= 0)
            ::close(m_kernelFd);
    }

Q_SIGNALS:
    void primed();
    void mounted(const QString& mountPoint);
    void ejected(const QString& mountPoint);
    void disconnected(const QString& mountPoint);

public Q_SLOTS:
    void start()
    {
        // Opened here and not in a constructor, because a socket notifier must be created on the
        // thread whose event loop serves it. This descriptor is only watched; the table's content
        // is fetched in reread().
        m_tableFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (m_tableFd >= 0) {
            // The kernel flags a changed mount table as an exceptional condition. The file always
            // counts as readable, so a Read notifier would fire without end.
            m_tableNotifier = new QSocketNotifier(qintptr(m_tableFd), QSocketNotifier::Exception, this);
            connect(m_tableNotifier, &QSocketNotifier::activated, this, &MountWatcherWorker::reread);
        }
        // The kernel's device events (no privilege needed to listen).
        m_kernelFd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        if (m_kernelFd >= 0) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            // A bit mask of multicast groups; the lowest bit joins the group on which the kernel
            // itself sends its events.
            address.nl_groups = 1;
            if (::bind(m_kernelFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m_kernelNotifier = new QSocketNotifier(qintptr(m_kernelFd), QSocketNotifier::Read, this);
                connect(m_kernelNotifier, &QSocketNotifier::activated, this, &MountWatcherWorker::readKernelEvents);
            } else {
                ::close(m_kernelFd);
                // Marks the descriptor as closed so the destructor doesn't close it a second time.
                // The watcher goes on with its other sources.
                m_kernelFd = -1;
            }
        }
        QDBusConnection bus = DiskService::bus();
        // Without the bus, mounts and removals are still followed through the table and the kernel
        // events.
        if (bus.isConnected()) {
            const QString service = QString::fromLatin1(DiskService::service);
            bus.connect(service, QStringLiteral("/org/freedesktop/UDisks2"),
                        QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("InterfacesRemoved"), this,
                        SLOT(serviceInterfacesRemoved(QDBusMessage)));
            // The empty path matches every object, since each volume has its own. The list matches
            // the signal's first argument, so property changes of other interfaces are not
            // delivered.
            bus.connect(service, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"), {QString::fromLatin1(DiskService::filesystemInterface)},
                        QString(), this, SLOT(servicePropertiesChanged(QDBusMessage)));
        }
        // Read after the sources are set up, so a change during this reading still raises a
        // signal. m_primed must be set afterwards, or every volume already there would be
        // announced as newly mounted.
        reread(); // the first read only learns what is there
        m_primed = true;
        Q_EMIT primed();
    }

    void reread()
    {
        // The new reading is compared with m_known by mount point: those that vanished are
        // reported first, then new ones are looked up and registered.
        QHash<QString, DriveProbes::MountEntry> now;
        for (const DriveProbes::MountEntry& entry : DriveProbes::driveMounts(DriveProbes::readMountInfo()))
            now.insert(entry.mountPoint, entry);
        for (auto it = m_known.constBegin(); it != m_known.constEnd(); ++it) {
            if (!now.contains(it.key()))
                report(m_order.mountGone(it.key()));
        }
        const bool service = DiskService::isAvailable();
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            if (m_known.contains(it.key()))
                continue;
            const QString device = DriveProbes::blockDeviceName(it->major, it->minor);
            QString drive;
            bool known = false;
            if (service && !device.isEmpty()) {
                const QVariant value = DiskService::property(DiskService::blockPath(device),
                                                             QString::fromLatin1(DiskService::blockInterface),
                                                             QStringLiteral("Drive"), 2000);
                // Tells an answer from the service apart from no answer; the drive path alone
                // would be empty when the service is absent or the query fails.
                known = value.isValid();
                drive = value.value<QDBusObjectPath>().path();
            }
            // Registered even before priming, so that a volume present at the start can be judged
            // when it goes later. Only the signal below is held back.
            m_order.mounted(it.key(), device, drive, known);
            if (m_primed)
                Q_EMIT mounted(it.key());
        }
        // Replaced last, because both loops above need the previous reading.
        m_known = now;
    }

    void readKernelEvents()
    {
        char buffer[8192];
        // One wake-up may stand for several queued events, so the socket is drained. It is
        // non-blocking: recv fails once nothing is left, which ends the loop.
        for (;;) {
            const ssize_t size = ::recv(m_kernelFd, buffer, sizeof buffer, 0);
            if (size <= 0)
                return;
            // "remove@/devices/…\0ACTION=remove\0SUBSYSTEM=block\0DEVNAME=sdb1\0…"
            QHash<QByteArray, QByteArray> fields;
            for (const QByteArray& field : QByteArray(buffer, size).split('\0')) {
                // Pieces without a key before an equals sign, such as the header and the empty
                // end, are skipped.
                const qsizetype equals = field.indexOf('=');
                if (equals > 0)
                    fields.insert(field.left(equals), field.mid(equals + 1));
            }
            if (fields.value("ACTION") != "remove" || fields.value("SUBSYSTEM") != "block")
                continue;
            const QByteArray name = fields.value("DEVNAME");
            // Keeps the part after the last slash. For a plain "sdb1" lastIndexOf gives -1, so
            // mid(0) keeps the whole name.
            report(m_order.kernelDeviceRemoved(QString::fromUtf8(name.mid(name.lastIndexOf('/') + 1))));
        }
    }

    void serviceInterfacesRemoved(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        // The signal carries the object's path and the list of interfaces it lost; anything
        // shorter can't be indexed below.
        if (arguments.size() < 2)
            return;
        const QString path = arguments[0].value<QDBusObjectPath>().path();
        const QStringList interfaces = arguments[1].toStringList();
        if (interfaces.contains(QString::fromLatin1(DiskService::blockInterface)))
            report(m_order.serviceDeviceRemoved(DiskService::deviceNameOfPath(path)));
        // A drive is reported by its object path, the same kind of value reread() registers with
        // each mount as its drive.
        if (interfaces.contains(QString::fromLatin1(DiskService::driveInterface)))
            report(m_order.serviceDriveRemoved(path));
    }

    void servicePropertiesChanged(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() < 2 || arguments[0].toString() != QLatin1String(DiskService::filesystemInterface))
            return;
        const QVariantMap changed = DiskService::toMap(arguments[1]);
        const auto it = changed.constFind(QStringLiteral("MountPoints"));
        // The signal also comes for other properties of a filesystem, which say nothing about
        // mounting.
        if (it == changed.constEnd())
            return;
        QStringList mountPoints;
        const QVariant value = it->canConvert<QDBusVariant>() ? it->value<QDBusVariant>().variant() : *it;
        // The property is an array of byte arrays. Qt hands over such a nested type still packed,
        // so it is taken apart by hand; the other branch handles a value already unpacked into a
        // list.
        if (value.canConvert<QDBusArgument>()) {
            const QDBusArgument list = value.value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QByteArray bytes;
                list >> bytes;
                // The service ends each path with a zero byte. Left in place, it would become part
                // of the string and the path would not equal the one from the mount table.
                if (bytes.endsWith('\0'))
                    bytes.chop(1);
                mountPoints.append(QFile::decodeName(bytes));
            }
            list.endArray();
        } else {
            for (const QVariant& bytes : value.toList()) {
                QByteArray raw = bytes.toByteArray();
                if (raw.endsWith('\0'))
                    raw.chop(1);
                mountPoints.append(QFile::decodeName(raw));
            }
        }
        // An empty list is passed on as well: it says that the device is no longer mounted
        // anywhere.
        report(m_order.serviceMountPoints(DiskService::deviceNameOfPath(message.path()), mountPoints));
    }

private:
    void report(const QList<RemovalOrder::Outcome>& outcomes)
    {
        for (const RemovalOrder::Outcome& outcome : outcomes) {
            // Any verdict other than ejected goes out as disconnected.
            if (outcome.verdict == RemovalOrder::Verdict::ejected)
                Q_EMIT ejected(outcome.mountPoint);
            else
                Q_EMIT disconnected(outcome.mountPoint);
        }
    }

    int m_tableFd = -1;
    int m_kernelFd = -1;
    QSocketNotifier* m_tableNotifier = nullptr;
    QSocketNotifier* m_kernelNotifier = nullptr;
    // The mount table as last read, keyed by mount point.
    QHash<QString, DriveProbes::MountEntry> m_known;
    RemovalOrder m_order;
    bool m_primed = false;
};

MountWatcher::MountWatcher(QObject* parent) : QObject(parent)
{
    // Neither object gets a parent: moveToThread refuses an object that has one, and the thread
    // must be able to outlive this watcher, whose destructor doesn't wait.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("MountWatcher"));
    m_worker = new MountWatcherWorker;
    m_worker->moveToThread(m_thread);
    // Deferred deletions are still carried out as the thread finishes, so the worker is destroyed
    // on its own thread, where its notifiers belong.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    // With this as context the lambda runs on the watcher's thread, so m_primed is written where
    // the watcher lives. The connections are made before the thread starts, so no signal is
    // missed.
    connect(m_worker, &MountWatcherWorker::primed, this, [this] { m_primed = true; });
    connect(m_worker, &MountWatcherWorker::mounted, this, &MountWatcher::mounted);
    connect(m_worker, &MountWatcherWorker::ejected, this, &MountWatcher::ejected);
    connect(m_worker, &MountWatcherWorker::disconnected, this, &MountWatcher::disconnected);
    m_thread->start();
    // Queued, so that start() runs on the worker's thread once its event loop is up.
    QMetaObject::invokeMethod(m_worker, &MountWatcherWorker::start, Qt::QueuedConnection);
}

MountWatcher::~MountWatcher()
{
    // Not waited for: the thread ends when its loop next runs, and both
    // objects are deleted then.
    m_thread->quit();
}

#include "MountWatcher.moc"
