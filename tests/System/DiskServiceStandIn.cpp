/*
 * Plays the UDisks2 service on a bus handed in by a test, so that disk code can be run without
 * real disks. One virtual object receives every call below the root path, and handleMessage
 * answers it from the fields a test fills in: blocks, checkers, configurations and the error
 * names. Mounting and unmounting change only those records, and the calls are written down for the
 * test to inspect. The emit methods change the records and send the matching signals; they use the
 * bus directly, so start has to come first.
 */
#include "DiskServiceStandIn.h"

#include "System/DiskService.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");

// UDisks2 sends paths as byte strings that end in a zero byte, so a path of 6 characters goes out
// as 7 bytes. The element type is named up front, which gives even an empty list a valid D-Bus
// signature.
QDBusArgument byteStrings(const QStringList& paths)
{
    QDBusArgument list;
    list.beginArray(QMetaType::fromType<QByteArray>());
    for (const QString& path : paths)
        list << (QFile::encodeName(path) + '\0');
    list.endArray();
    return list;
}

} // namespace

DiskServiceStandIn::DiskServiceStandIn(QObject* parent) : QDBusVirtualObject(parent) {}

// The bus must not be left with a registration for an object that is gone.
DiskServiceStandIn::~DiskServiceStandIn()
{
    stop();
}

bool DiskServiceStandIn::start(const QDBusConnection& bus)
{
    m_bus = bus;
    // The object is registered before the name, so a client that sees the service appear already
    // finds something to talk to. After a failure the bus is still remembered, and stop can undo
    // what was done.
    if (!m_bus->registerVirtualObject(kRoot, this, QDBusConnection::SubPath))
        return false;
    return m_bus->registerService(QString::fromLatin1(DiskService::service));
}

void DiskServiceStandIn::stop()
{
    // Makes a second call, or one without a start, do nothing.
    if (!m_bus)
        return;
    m_bus->unregisterService(QString::fromLatin1(DiskService::service));
    m_bus->unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    m_bus.reset();
}

// Lets later checks through at once and answers the one being held. The result is read from
// consistent now, so a test can settle it after the call was made.
void DiskServiceStandIn::releaseCheck()
{
    holdCheck = false;
    if (m_heldCheck && m_bus) {
        m_bus->send(m_heldCheck->createReply(QVariant(consistent)));
        m_heldCheck.reset();
    }
}

void DiskServiceStandIn::emitUnmounted(const QString& device)
{
    // The record changes before the signal goes out, so a client that asks for the property in
    // response gets the same empty list.
    blocks[device].mountPoints.clear();
    QDBusMessage signal = QDBusMessage::createSignal(DiskService::blockPath(device),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    QVariantMap changed;
    changed.insert(QStringLiteral("MountPoints"), QVariant::fromValue(byteStrings({})));
    // PropertiesChanged carries the interface, the changed values and the names of properties that
    // were invalidated without a value; here there are none of the last.
    signal << QString::fromLatin1(DiskService::filesystemInterface) << changed << QStringList();
    m_bus->send(signal);
}

void DiskServiceStandIn::emitRemoved(const QString& device, bool withDrive)
{
    // Read before the entry is removed, as the drive path is lost with it.
    const QString drive = blocks.value(device).drive;
    blocks.remove(device);
    const auto removed = [&](const QString& path, const QStringList& interfaces) {
        QDBusMessage signal = QDBusMessage::createSignal(kRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                         QStringLiteral("InterfacesRemoved"));
        signal << QVariant::fromValue(QDBusObjectPath(path)) << interfaces;
        m_bus->send(signal);
    };
    if (withDrive && !drive.isEmpty())
        removed(drive, {QString::fromLatin1(DiskService::driveInterface),
                        QStringLiteral("org.freedesktop.UDisks2.Drive.Ata")});
    removed(DiskService::blockPath(device),
            {QString::fromLatin1(DiskService::blockInterface), QString::fromLatin1(DiskService::filesystemInterface),
             QStringLiteral("org.freedesktop.UDisks2.Partition")});
}

QString DiskServiceStandIn::introspect(const QString&) const
{
    return {};
}

// Returns true once a call has been taken care of, and false for anything but a method call.
// Property reads are handled first, then the manager's CanCheck, then the methods of a known block
// device.
bool DiskServiceStandIn::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString path = message.path();
    const QString device = DiskService::deviceNameOfPath(path);
    // Picks the short name used in the call log: Manager, the device name, or for other objects
    // the last part of the path.
    const QString object = path == QLatin1String(DiskService::managerPath) ? QStringLiteral("Manager")
                           : !device.isEmpty()                               ? device
                                                                             : path.section(QLatin1Char('/'), -1);
    const QList<QVariant> arguments = message.arguments();
    // A container such as an options dictionary arrives as a QDBusArgument and has no useful text,
    // so it counts as an empty first argument.
    const QString first = arguments.isEmpty() || arguments[0].canConvert<QDBusArgument>() ? QString()
                                                                                          : arguments[0].toString();
    // Both helpers return true so that a branch can answer and leave in one statement.
    const auto reply = [&](const QList<QVariant>& values) {
        QDBusMessage answer = message.createReply(values);
        connection.send(answer);
        return true;
    };
    const auto fail = [&](const QString& name, const QString& text) {
        connection.send(message.createErrorReply(name, text));
        return true;
    };
    // Property reads return from within this block, so they never show up in calls.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && message.member() == QLatin1String("Get")) {
        const QString interface = arguments.value(0).toString();
        const QString name = arguments.value(1).toString();
        QVariant value;
        if (blocks.contains(device)) {
            const Block& block = blocks[device];
            if (interface == QLatin1String(DiskService::blockInterface) && name == QLatin1String("Drive"))
                value = QVariant::fromValue(QDBusObjectPath(block.drive.isEmpty() ? QStringLiteral("/") : block.drive));
            else if (interface == QLatin1String(DiskService::blockInterface) && name == QLatin1String("HintSystem"))
                value = block.hintSystem;
            else if (interface == QLatin1String(DiskService::blockInterface) && name == QLatin1String("IdType"))
                value = block.fileSystemType;
            else if (interface == QLatin1String(DiskService::filesystemInterface) && name == QLatin1String("MountPoints"))
                value = QVariant::fromValue(byteStrings(block.mountPoints));
        } else if (configurations.contains(path) && interface == QLatin1String(DiskService::driveInterface)
                   && name == QLatin1String("Configuration")) {
            value = configurations.value(path);
        }
        // Tells two failures apart: nothing exists at this path, or the object exists but lacks
        // the property.
        if (!value.isValid() && !blocks.contains(device) && !configurations.contains(path))
            return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                        QStringLiteral("No such interface \u201Corg.freedesktop.DBus.Properties\u201D on object at path %1")
                            .arg(path));
        if (!value.isValid())
            return fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("No such property"));
        return reply({QVariant::fromValue(QDBusVariant(value))});
    }

    // Written before any refusal, so failed calls are logged too. A CanCheck for ext4 reads
    // "Manager.CanCheck(s) ext4"; trimming removes the space left over when there is no first
    // argument.
    calls.append(QStringLiteral("%1.%2(%3) %4").arg(object, message.member(), message.signature(), first).trimmed());
    if (object == QLatin1String("Manager") && message.member() == QLatin1String("CanCheck")) {
        // libblockdev's error for a type it has no checker for, passed on
        // as an unmapped error.
        if (!checkers.contains(first))
            return fail(QStringLiteral("org.gtk.GDBus.UnmappedGError.Quark._g_2dbd_2dfs_2derror_2dquark.Code3"),
                        QStringLiteral("Filesystem '%1' is not supported").arg(first));
        const auto answer = checkers.value(first);
        QDBusArgument result;
        result.beginStructure();
        // The reply is a yes or no with a text, and the text is sent only with a no.
        result << answer.first << (answer.first ? QString() : answer.second);
        result.endStructure();
        return reply({QVariant::fromValue(result)});
    }
    // Objects are exported one by one: a path with none has no interfaces.
    if (!blocks.contains(device))
        return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                    QStringLiteral("No such interface \u201C%1\u201D on object at path %2").arg(message.interface(), path));
    // A reference, so that mounting and unmounting last beyond this call. The check above keeps
    // the lookup from adding an empty entry.
    Block& block = blocks[device];
    if (message.member() == QLatin1String("Unmount")) {
        // An error set by the test wins over the recorded state, so a refusal leaves the mount
        // points as they were.
        if (!unmountError.isEmpty())
            return fail(unmountError, QStringLiteral("Refused"));
        if (block.mountPoints.isEmpty())
            return fail(QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"), QStringLiteral("Not mounted"));
        block.mountPoints.clear();
        return reply({});
    }
    if (message.member() == QLatin1String("Check")) {
        if (!checkError.isEmpty())
            return fail(checkError, QStringLiteral("Refused"));
        if (holdCheck) {
            // Tells Qt not to answer by itself. The stored message is what releaseCheck later
            // builds the reply from.
            message.setDelayedReply(true);
            m_heldCheck = message;
            return true;
        }
        return reply({QVariant(consistent)});
    }
    if (message.member() == QLatin1String("Mount")) {
        if (!mountError.isEmpty())
            return fail(mountError, QStringLiteral("Refused"));
        if (!block.mountPoints.isEmpty())
            return fail(QStringLiteral("org.freedesktop.UDisks2.Error.AlreadyMounted"), QStringLiteral("Already mounted"));
        // With a base of /media/x, a block labelled Backup is mounted at /media/x/Backup, and an
        // unlabelled sda1 at /media/x/sda1. No folder is created.
        const QString where = mountBase + QLatin1Char('/') + (block.label.isEmpty() ? device : block.label);
        block.mountPoints = {where};
        return reply({where});
    }
    return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No such method"));
}
