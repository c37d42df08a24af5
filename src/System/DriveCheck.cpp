#include "System/DriveCheck.h"

#include "OS/ChildProcess.h"
#include "System/DiskService.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDBusArgument>
#include <QFileInfo>

namespace DriveCheck {

namespace {

// The service's calls can take as long as the drive does: a check of a
// large, slow drive runs for many minutes.
constexpr int quickCallMs = 30'000;
constexpr int longCallMs = 6 * 3600 * 1000;

QString errorName(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

bool refused(const QString& error)
{
    return error.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized"));
}

// The Debian package of a checker the service names, for the advice.
QString packageOf(const QString& utility)
{
    static const QHash<QString, QString> packages = {
        {QStringLiteral("fsck.vfat"), QStringLiteral("dosfstools")},
        {QStringLiteral("fsck.fat"), QStringLiteral("dosfstools")},
        {QStringLiteral("e2fsck"), QStringLiteral("e2fsprogs")},
        {QStringLiteral("ntfsfix"), QStringLiteral("ntfs-3g")},
        {QStringLiteral("fsck.exfat"), QStringLiteral("exfatprogs")},
        {QStringLiteral("xfs_repair"), QStringLiteral("xfsprogs")},
        {QStringLiteral("btrfs"), QStringLiteral("btrfs-progs")},
        {QStringLiteral("btrfsck"), QStringLiteral("btrfs-progs")},
        {QStringLiteral("fsck.hfsplus"), QStringLiteral("hfsprogs")},
        {QStringLiteral("fsck.f2fs"), QStringLiteral("f2fs-tools")},
    };
    return packages.value(utility);
}

std::optional<QString> installedTool(const QString& name)
{
    if (const auto found = YTDLPToolLocator::locate(name))
        return *found;
    // Administration tools live in sbin, which a user's PATH often lacks.
    for (const QString& folder : {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}) {
        const QFileInfo candidate(folder + QLatin1Char('/') + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.filePath();
    }
    return std::nullopt;
}

} // namespace

QString scrub(const DriveInfo& drive, Method method, const Facts& facts)
{
    const QString toolName = method == Method::btrfsScrub ? QStringLiteral("btrfs") : QStringLiteral("xfs_scrub");
    const auto pkexec = facts.findTool(QStringLiteral("pkexec"));
    const auto tool = facts.findTool(toolName);
    if (!pkexec || !tool)
        return QStringLiteral("%1 could not be checked: %2 or pkexec is no longer installed.").arg(drive.name, toolName);
    os::ChildSpec spec;
    spec.program = *pkexec;
    // The mount point is absolute, so it can never be read as an option.
    spec.arguments = method == Method::btrfsScrub
                         ? QStringList{*tool, QStringLiteral("scrub"), QStringLiteral("start"), QStringLiteral("-B"),
                                       QStringLiteral("-r"), drive.mountPoint}
                         : QStringList{*tool, QStringLiteral("-n"), drive.mountPoint};
    spec.mergeChannels = true;
    spec.deliverLines = false;
    spec.timeLimitMs = longCallMs;
    const os::ChildResult result = os::ChildProcess::run(spec);
    if (!result.started)
        return QStringLiteral("%1 could not be checked: pkexec could not be started.").arg(drive.name);
    // pkexec's own statuses: the user refused, or no agent could ask.
    if (!result.crashed && result.exitCode == 126)
        return QStringLiteral("%1 could not be checked: the authorisation was refused.").arg(drive.name);
    if (!result.crashed && result.exitCode == 127)
        return QStringLiteral("%1 could not be checked: no authorisation agent is running to ask for the password.")
            .arg(drive.name);
    if (result.timedOut)
        return QStringLiteral("%1 could not be checked: the scrub did not finish in six hours.").arg(drive.name);
    QString output = QString::fromUtf8(result.standardOutput);
    if (result.crashed || result.exitCode != 0)
        output += QStringLiteral("\nThe scrub ended with exit code %1.").arg(result.status());
    return output;
}

Plan plan(const DriveInfo& drive, const Facts& facts)
{
    const auto has = [&](const QString& name) { return facts.findTool && facts.findTool(name).has_value(); };
    const QString type = drive.fileSystemType;
    const bool scrubbable = type == QLatin1String("btrfs") || type == QLatin1String("xfs");
    if (scrubbable && has(QStringLiteral("pkexec"))) {
        if (type == QLatin1String("btrfs") && has(QStringLiteral("btrfs")))
            return {Method::btrfsScrub, QStringLiteral("Checked in place with a read-only scrub; the system asks for "
                                                       "an administrator's password.")};
        if (type == QLatin1String("xfs") && has(QStringLiteral("xfs_scrub")))
            return {Method::xfsScrub, QStringLiteral("Checked in place with a read-only scrub; the system asks for "
                                                     "an administrator's password.")};
    }
    const bool nonSystem = drive.isRemovable || !drive.isInternal || facts.serviceSaysSystem == false;
    if (nonSystem && !drive.id.startsWith(QLatin1Char('/'))) {
        return {Method::unmountAndCheck, QStringLiteral("Checking unmounts this drive for a moment and mounts it "
                                                        "again afterwards. Close any files open on it first.")};
    }
    if (type == QLatin1String("btrfs"))
        return {Method::none, QStringLiteral("A mounted Btrfs volume is checked with a read-only scrub, which needs "
                                             "btrfs-progs and pkexec (sudo apt install btrfs-progs pkexec).")};
    if (type == QLatin1String("xfs"))
        return {Method::none, QStringLiteral("A mounted XFS volume is checked with a read-only scrub, which needs "
                                             "xfsprogs and pkexec (sudo apt install xfsprogs pkexec).")};
    if (nonSystem)
        return {Method::none, QStringLiteral("This volume has no block device of its own, so it can't be unmounted "
                                             "and checked here.")};
    if (!facts.serviceSaysSystem && facts.serviceRunning)
        return {Method::none, QStringLiteral("The disk service (udisks2) does not know this internal volume's device, "
                                             "so it can't be unmounted for a check.")};
    if (!facts.serviceSaysSystem)
        return {Method::none, QStringLiteral("The disk service (udisks2) is not running, so this internal volume can't "
                                             "be unmounted for a check.")};
    return {Method::none, QStringLiteral("This is a system volume, in use while the computer runs, so it can't be "
                                         "unmounted for a check. Its file system is checked when the computer "
                                         "starts.")};
}

Facts liveFacts(const DriveInfo& drive)
{
    Facts facts;
    facts.findTool = installedTool;
    facts.serviceRunning = DiskService::isAvailable();
    if (!drive.id.startsWith(QLatin1Char('/')) && facts.serviceRunning) {
        const QVariant hint = DiskService::property(DiskService::blockPath(drive.id),
                                                    QString::fromLatin1(DiskService::blockInterface),
                                                    QStringLiteral("HintSystem"));
        if (hint.isValid())
            facts.serviceSaysSystem = hint.toBool();
    }
    return facts;
}

QString verifyLines(const QString& output)
{
    static const QStringList keys = {QStringLiteral("appears to be OK"), QStringLiteral("error"),
                                     QStringLiteral("corrupt"),          QStringLiteral("repaired"),
                                     QStringLiteral("exit code"),        QStringLiteral("could not")};
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    QStringList selected;
    for (const QString& line : lines) {
        for (const QString& key : keys) {
            if (line.contains(key, Qt::CaseInsensitive)) {
                selected.append(line);
                break;
            }
        }
    }
    if (!selected.isEmpty())
        return selected.join(QLatin1Char('\n'));
    return lines.mid(qMax<qsizetype>(0, lines.size() - 4)).join(QLatin1Char('\n'));
}

Outcome checkThroughService(const DriveInfo& drive)
{
    const QString& deviceName = drive.id;
    const QString& name = drive.name;
    if (!DiskService::isAvailable())
        return Outcome{QStringLiteral("%1 could not be checked: the disk service (udisks2) is not running. Install it with "
                              "sudo apt install udisks2.")
            .arg(name)};
    const QString path = DiskService::blockPath(deviceName);
    const QString filesystem = QString::fromLatin1(DiskService::filesystemInterface);

    // Whether the service has a checker for this file system at all.
    const QDBusMessage can = DiskService::call(QString::fromLatin1(DiskService::managerPath),
                                               QString::fromLatin1(DiskService::managerInterface),
                                               QStringLiteral("CanCheck"), {drive.fileSystemType}, quickCallMs);
    if (can.type() == QDBusMessage::ReplyMessage && !can.arguments().isEmpty()) {
        bool available = false;
        QString utility;
        const QDBusArgument answer = can.arguments().constFirst().value<QDBusArgument>();
        answer.beginStructure();
        answer >> available >> utility;
        answer.endStructure();
        if (!available) {
            const QString package = packageOf(utility);
            if (utility.isEmpty())
                return Outcome{QStringLiteral("%1 could not be checked: the disk service has no checker for %2.")
                    .arg(name, drive.fileSystem)};
            return Outcome{package.isEmpty()
                       ? QStringLiteral("%1 could not be checked: its checker, %2, is not installed.").arg(name, utility)
                       : QStringLiteral("%1 could not be checked: its checker, %2, is not installed (sudo apt "
                                        "install %3).")
                             .arg(name, utility, package)};
        }
    } else {
        return Outcome{QStringLiteral("%1 could not be checked: the disk service does not check %2 volumes.")
            .arg(name, drive.fileSystem)};
    }

    // Nothing was unmounted before this point.
    const QDBusMessage unmount = DiskService::call(path, filesystem, QStringLiteral("Unmount"), {QVariantMap()}, longCallMs);
    if (const QString error = errorName(unmount); !error.isEmpty()) {
        if (error == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy"))
            return Outcome{QStringLiteral("%1 could not be unmounted for the check: it is in use. Close the files and windows "
                                  "open on it, then try again.")
                .arg(name)};
        if (refused(error))
            return Outcome{QStringLiteral("%1 could not be unmounted for the check: the authorisation was refused.").arg(name)};
        return Outcome{QStringLiteral("%1 could not be unmounted for the check, so it was not checked.").arg(name)};
    }

    Outcome outcome;
    outcome.unmounted = true;
    QStringList lines;
    const QDBusMessage check = DiskService::call(path, filesystem, QStringLiteral("Check"), {QVariantMap()}, longCallMs);
    if (const QString error = errorName(check); !error.isEmpty()) {
        lines << (refused(error)
                      ? QStringLiteral("%1 could not be checked: the authorisation was refused.").arg(name)
                      : QStringLiteral("%1 could not be checked: its checker did not run to its end.").arg(name));
    } else if (!check.arguments().isEmpty() && check.arguments().constFirst().toBool()) {
        lines << QStringLiteral("%1 appears to be OK: its file system was checked read-only and no errors were found.")
                     .arg(name);
    } else {
        lines << QStringLiteral("%1 has file system errors. Nothing was repaired: copy off what you need, then repair "
                                "it with its file system's own tool.")
                     .arg(name);
    }

    // Mounted again whatever the check gave: it was mounted before.
    const QDBusMessage mount = DiskService::call(path, filesystem, QStringLiteral("Mount"), {QVariantMap()}, quickCallMs);
    outcome.mountedAgain = errorName(mount).isEmpty();
    if (!outcome.mountedAgain)
        lines << QStringLiteral("%1 could not be mounted again: mount it from the file manager.").arg(name);
    outcome.text = lines.join(QLatin1Char('\n'));
    return outcome;
}

Outcome verifyVolume(const DriveInfo& drive)
{
    const Facts facts = liveFacts(drive);
    const Plan chosen = plan(drive, facts);
    switch (chosen.method) {
    case Method::btrfsScrub:
    case Method::xfsScrub:
        return {verifyLines(scrub(drive, chosen.method, facts))};
    case Method::unmountAndCheck: {
        Outcome outcome = checkThroughService(drive);
        outcome.text = verifyLines(outcome.text);
        return outcome;
    }
    case Method::none:
        break;
    }
    return {chosen.note};
}

} // namespace DriveCheck
