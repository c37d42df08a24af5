#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QMutex>
#include <QVariantMap>

#include <optional>

class QEventLoop;

// The system's disk service (udisks2) over D-Bus: the bus it lives on, its
// object paths and blocking calls with a time limit. Worker threads only.
// Test builds may name another bus in CORVANE_TEST_UDISKS_BUS ("session",
// or a bus address) so a stand-in can answer.
namespace DiskService {

inline constexpr const char* service = "org.freedesktop.UDisks2";
inline constexpr const char* blockInterface = "org.freedesktop.UDisks2.Block";
inline constexpr const char* filesystemInterface = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* driveInterface = "org.freedesktop.UDisks2.Drive";
inline constexpr const char* managerPath = "/org/freedesktop/UDisks2/Manager";
inline constexpr const char* managerInterface = "org.freedesktop.UDisks2.Manager";

QDBusConnection bus();
// The service is on the bus now.
bool isAvailable();
// "/org/freedesktop/UDisks2/block_devices/sdb1" for "sdb1" (other
// characters escaped the way the service writes them).
QString blockPath(const QString& deviceName);
// "sdb1" for a block device object path; empty for any other path.
QString deviceNameOfPath(const QString& objectPath);

// One property of one object; invalid when it cannot be read.
QVariant property(const QString& path, const QString& interface, const QString& name, int timeoutMs = 3000);
// A method call's reply (an error reply when the service is not there).
QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
                  int timeoutMs);

// Ends a wait in `callStoppable` from another thread: the caller goes on
// without the answer, which the service still works towards.
class CallStop {
public:
    void request();
    bool requested() const;

private:
    friend QDBusMessage callStoppable(const QString&, const QString&, const QString&, const QVariantList&, int,
                                      CallStop*);
    mutable QMutex m_mutex;
    bool m_requested = false;
    QEventLoop* m_waiting = nullptr;
};
// The error name of a call given up through its CallStop.
inline constexpr const char* stoppedError = "org.corvane.Error.Stopped";
// `call`, but a request on `stop` (may be null) ends the wait at once with
// a `stoppedError` reply.
QDBusMessage callStoppable(const QString& path, const QString& interface, const QString& method,
                           const QVariantList& arguments, int timeoutMs, CallStop* stop);

// The reply says the service has no such object or interface: it does not
// manage that device (no udev, or a device it leaves alone).
bool isUnknownObject(const QDBusMessage& reply);

// An a{sv} read from a property or reply argument.
QVariantMap toMap(const QVariant& value);

} // namespace DiskService
