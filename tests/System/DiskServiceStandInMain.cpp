// The stand-in disk service as a program of its own, on the session bus,
// for looking at the Drives page of the real program without udisks2:
//   disk-service-standin DEVICE FSTYPE MOUNTPOINT [STANDBY [CONSISTENT]]
// STANDBY is the drive's standby timer in its own encoding (120: 10 min);
// CONSISTENT 0 makes the check find errors.
#include "DiskServiceStandIn.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: disk-service-standin DEVICE FSTYPE MOUNTPOINT [STANDBY [CONSISTENT]]\n");
        return 2;
    }
    DiskServiceStandIn service;
    const QString drive = QStringLiteral("/org/freedesktop/UDisks2/drives/StandIn_Drive");
    // Mounted again where it is now, as the service does for a volume in
    // its own place.
    const QFileInfo mountPoint(args[2]);
    service.blocks.insert(args[0], {args[1], false, drive, {args[2]}, mountPoint.fileName()});
    service.mountBase = mountPoint.path();
    if (args.size() > 3)
        service.configurations.insert(drive, {{QStringLiteral("ata-pm-standby"), args[3].toInt()}});
    service.consistent = args.size() <= 4 || args[4] != QLatin1String("0");
    service.checkers.insert(args[1], {true, QStringLiteral("fsck.") + args[1]});
    if (!service.start(QDBusConnection::sessionBus())) {
        std::fprintf(stderr, "disk-service-standin: the service name is taken or there is no session bus\n");
        return 1;
    }
    return app.exec();
}
