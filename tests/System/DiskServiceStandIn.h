#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A stand-in for the system's disk service on a private bus: the few
// objects, methods and signals the Drives page uses, with the service's
// documented names and argument types. Every method call is recorded as
// "<object>.<Method>(<signature>) <first argument>".
class DiskServiceStandIn : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Block {
        QString fileSystemType = QStringLiteral("vfat");
        bool hintSystem = false;
        QString drive; // object path of its drive, may be empty
        QStringList mountPoints;
        QString label = QString(); // names its folder when the service mounts it
    };

    explicit DiskServiceStandIn(QObject* parent = nullptr);
    ~DiskServiceStandIn() override;

    // Claims the service's name on `bus` (a connection of its own).
    bool start(const QDBusConnection& bus);
    void stop();

    QHash<QString, Block> blocks;             // by kernel name ("sdb1")
    QHash<QString, QVariantMap> configurations; // Drive.Configuration by drive path
    // CanCheck's answer by file system type (the utility is given only
    // when it is missing, as the service does); a type not listed is one
    // the service cannot check at all, which it answers with an error.
    QHash<QString, std::pair<bool, QString>> checkers;
    QString unmountError;     // error name Unmount answers with; empty: it succeeds
    QString checkError;       // the same for Check
    QString mountError;       // the same for Mount
    bool consistent = true;   // Check's answer
    bool holdCheck = false;   // Check answers only on releaseCheck()
    // Where Mount puts a volume: the service's own place under /media, in a
    // folder named by its label, else by its device.
    QString mountBase = QStringLiteral("/media/standin");
    QStringList calls;

    void releaseCheck();
    bool isHoldingCheck() const { return m_heldCheck.has_value(); }
    // The signals the service sends when a file system is unmounted and when
    // a device's object goes.
    void emitUnmounted(const QString& device);
    void emitRemoved(const QString& device, bool withDrive);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::optional<QDBusConnection> m_bus;
    std::optional<QDBusMessage> m_heldCheck;
};
