/*
 * Chooses a way to check a mounted volume for file system errors, carries it out and words the
 * result for the user. `verifyVolume` drives it: `liveFacts` probes the computer once, `plan`
 * decides from those facts alone, and then either `scrub` checks the volume in place through
 * pkexec or `checkThroughService` has udisks2 unmount, check and mount it again. The same facts go
 * to each step, so the decision and the work rest on one picture. Once the volume is unmounted,
 * every path tries to bring it back or tells the user that it stays unmounted. The calls block,
 * for hours on a large drive.
 */
#include "System/DriveCheck.h"

#include "OS/ChildProcess.h"
#include "System/DiskService.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>

namespace DriveCheck {

namespace {

// The service's calls can take as long as the drive does: a check of a
// large, slow drive runs for many minutes.
constexpr int quickCallMs = 30'000;
// 21,600,000 ms, which still fits an int. `scrub` names this limit as "six hours" in its message,
// so the two change together.
constexpr int longCallMs = 6 * 3600 * 1000;

QString errorName(const QDBusMessage& reply)
{
    // An empty name means the call succeeded; callers test for that instead of looking at the
    // message type.
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

bool refused(const QString& error)
{
    // A prefix test, because udisks2 has longer names for the same refusal, such as the one for a
    // dismissed password dialog.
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
    // An unlisted checker gives an empty string, and the caller then leaves the install command
    // out of its advice.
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
    // `method` must be one of the two scrubs: whatever is not `btrfsScrub` is run as an XFS scrub.
    // `facts.findTool` must be set, which holds for a scrub chosen by `plan`, since it picks one
    // only after finding the tools through it.
    const QString toolName = method == Method::btrfsScrub ? QStringLiteral("btrfs") : QStringLiteral("xfs_scrub");
    const auto pkexec = facts.findTool(QStringLiteral("pkexec"));
    const auto tool = facts.findTool(toolName);
    // Looked up again although `plan` found both, because a tool can be removed between the
    // decision and the run.
    if (!pkexec || !tool)
        return QStringLiteral("%1 could not be checked: %2 or pkexec is no longer installed.").arg(drive.name, toolName);
    // For Btrfs, "-B" keeps the command in the foreground until the scrub ends, so its output and
    // exit status describe the finished scrub, and "-r" makes it read-only. For XFS, "-n" likewise
    // only reports and changes nothing.
    os::ChildSpec spec;
    spec.program = *pkexec;
    // The mount point is absolute, so it can never be read as an option.
    spec.arguments = method == Method::btrfsScrub
                         ? QStringList{*tool, QStringLiteral("scrub"), QStringLiteral("start"), QStringLiteral("-B"),
                                       QStringLiteral("-r"), drive.mountPoint}
                         : QStringList{*tool, QStringLiteral("-n"), drive.mountPoint};
    // Only `standardOutput` is read below, so the error stream is merged into it to keep the
    // tool's complaints in the result.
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
    // The added line contains "exit code", one of the keys `verifyLines` selects by, so a failed
    // scrub is still reported when the tool itself printed nothing useful.
    if (result.crashed || result.exitCode != 0)
        output += QStringLiteral("\nThe scrub ended with exit code %1.").arg(result.status());
    return output;
}

// Tries the least disturbing way first: a scrub in place, then an unmount and check. When neither
// is possible the method is `none` and the note says why, with the more specific reasons tested
// before the general ones.
Plan plan(const DriveInfo& drive, const Facts& facts)
{
    // Facts without a lookup function count as a computer without any of the tools.
    const auto has = [&](const QString& name) { return facts.findTool && facts.findTool(name).has_value(); };
    const QString type = drive.fileSystemType;
    const bool scrubbable = type == QLatin1String("btrfs") || type == QLatin1String("xfs");
    // Stands before the system test because a scrub works on a mounted volume, so even the root
    // file system can be checked this way.
    if (scrubbable && has(QStringLiteral("pkexec"))) {
        if (type == QLatin1String("btrfs") && has(QStringLiteral("btrfs")))
            return {Method::btrfsScrub, QStringLiteral("Checked in place with a read-only scrub; the system asks for "
                                                       "an administrator's password.")};
        if (type == QLatin1String("xfs") && has(QStringLiteral("xfs_scrub")))
            return {Method::xfsScrub, QStringLiteral("Checked in place with a read-only scrub; the system asks for "
                                                     "an administrator's password.")};
    }
    // A system on a USB drive is removable and still in use: the service's
    // hint and what the volume holds each veto the unmount.
    const bool system = facts.serviceSaysSystem == true || facts.systemUse.has_value();
    // An id that begins with a slash is a path and not a device name, so it can be used neither
    // for a udisks2 object path nor after "/dev/".
    const bool hasDevice = !drive.id.startsWith(QLatin1Char('/'));
    // The hint is optional, and an unset one equals neither true nor false. A fixed internal drive
    // therefore needs an explicit false from the service, while a removable or external one passes
    // without any hint.
    const bool nonSystem = !system && (drive.isRemovable || !drive.isInternal || facts.serviceSaysSystem == false);
    // With the service running, an unset hint means it could not describe the device, so an
    // unmount through it would fail. With the service stopped, a USB stick is still planned for
    // this method, and `checkThroughService` then answers with the advice to install udisks2.
    if (nonSystem && hasDevice && (!facts.serviceRunning || facts.serviceSaysSystem.has_value())) {
        return {Method::unmountAndCheck, QStringLiteral("Checking unmounts this drive for a moment and mounts it "
                                                        "again afterwards. Close any files open on it first.")};
    }
    // Reached only when the scrub's tools are missing and the volume may not be unmounted either.
    // A removable Btrfs stick without btrfs-progs has already been sent to the unmount above.
    if (type == QLatin1String("btrfs"))
        return {Method::none, QStringLiteral("A mounted Btrfs volume is checked with a read-only scrub, which needs "
                                             "btrfs-progs and pkexec (sudo apt install btrfs-progs pkexec).")};
    if (type == QLatin1String("xfs"))
        return {Method::none, QStringLiteral("A mounted XFS volume is checked with a read-only scrub, which needs "
                                             "xfsprogs and pkexec (sudo apt install xfsprogs pkexec).")};
    if (system)
        return {Method::none, QStringLiteral("This is a system volume, in use while the computer runs, so it can't be "
                                             "unmounted for a check. Its file system is checked when the computer "
                                             "starts.")};
    if (!hasDevice)
        return {Method::none, QStringLiteral("This volume has no block device of its own, so it can't be unmounted "
                                             "and checked here.")};
    // Only an unread hint leads here with the service running: true would have made this a system
    // volume, and false would have allowed the unmount.
    if (facts.serviceRunning)
        return {Method::none, QStringLiteral("The disk service (udisks2) does not know this volume's device, %1, so it "
                                             "can't be unmounted for a check. udisks2 manages only the devices udev "
                                             "announces to it.")
                                  .arg(QStringLiteral("/dev/") + drive.id)};
    return {Method::none, QStringLiteral("The disk service (udisks2) is not running, so this internal volume can't "
                                         "be unmounted for a check.")};
}

// Tells what the running system uses the volume for: the system mount point it also serves, such
// as "/home", or "swap". Nothing means no such use was found, or that `mountPoint` is not in the
// table.
std::optional<QString> systemUse(const QString& mountPoint, const QList<DriveProbes::MountEntry>& mounts,
                                 const QByteArray& swaps)
{
    static const QStringList systemPlaces = {QStringLiteral("/"),     QStringLiteral("/home"),
                                             QStringLiteral("/boot"), QStringLiteral("/boot/efi"),
                                             QStringLiteral("/usr"),  QStringLiteral("/var")};
    std::optional<DriveProbes::MountEntry> volume;
    for (const DriveProbes::MountEntry& entry : mounts) {
        // No break, so the last match wins: a later mount on the same point covers the earlier
        // ones, and the topmost is what the user sees there.
        if (entry.mountPoint == mountPoint)
            volume = entry;
    }
    if (!volume)
        return std::nullopt;
    const auto sameVolume = [&](const DriveProbes::MountEntry& entry) {
        // The device numbers identify the file system wherever it is mounted. A volume at
        // /mnt/data that is also bound to /var has the same pair in both entries and so counts as
        // a system volume.
        return entry.major == volume->major && entry.minor == volume->minor;
    };
    // Any mount of the same file system counts: a subvolume or a bind.
    for (const DriveProbes::MountEntry& entry : mounts) {
        if (sameVolume(entry) && systemPlaces.contains(entry.mountPoint))
            return entry.mountPoint;
    }
    // "Filename Type Size Used Priority", names escaped as in the mount table.
    for (const QByteArray& line : swaps.split('\n').mid(1)) {
        // The columns are padded with runs of spaces and tabs; `simplified` reduces each run to
        // one space, so the split gives no empty fields between them.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Also passes over the empty piece after the last newline, and an empty `swaps` as a
        // whole.
        if (fields.size() < 2)
            continue;
        const QString path = DriveProbes::unescapeMountField(fields[0]);
        if (fields[1] == "partition") {
            // A swap partition is compared by device path alone and never reaches the search
            // below, which is about files lying on a mounted volume.
            if (path == volume->source)
                return QStringLiteral("swap");
            continue;
        }
        // A swap file lies on the volume mounted deepest above it.
        const DriveProbes::MountEntry* holder = nullptr;
        for (const DriveProbes::MountEntry& entry : mounts) {
            // The added slash keeps "/data2/swapfile" from counting as under "/data". The root
            // needs its own test, since adding a slash to it would give "//", which no path here
            // starts with.
            const bool above = entry.mountPoint == QLatin1String("/") || path == entry.mountPoint
                               || path.startsWith(entry.mountPoint + QLatin1Char('/'));
            // For "/srv/data/swapfile" with "/", "/srv" and "/srv/data" mounted, the longest,
            // "/srv/data", ends up as holder. On equal lengths the later entry replaces the
            // earlier, because it is mounted on top.
            if (above && (!holder || entry.mountPoint.size() >= holder->mountPoint.size()))
                holder = &entry;
        }
        if (holder && sameVolume(*holder))
            return QStringLiteral("swap");
    }
    return std::nullopt;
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
        // Left unset when the property could not be read: `plan` treats "not told" differently
        // from a false.
        if (hint.isValid())
            facts.serviceSaysSystem = hint.toBool();
    }
    const QList<DriveProbes::MountEntry> mounts = DriveProbes::readMountInfo();
    QFile swaps(QStringLiteral("/proc/swaps"));
    // When the swap table cannot be opened, an empty one is passed, and only the mount points then
    // decide.
    facts.systemUse = systemUse(drive.mountPoint, mounts,
                                swaps.open(QIODevice::ReadOnly) ? swaps.read(256 * 1024) : QByteArray());
    for (const DriveProbes::MountEntry& entry : mounts) {
        // The last match wins, as in `systemUse`, so both speak of the same mount. Without a match
        // `facts.mount` stays unset, and `checkThroughService` leaves the volume wherever the
        // service mounts it.
        if (entry.mountPoint == drive.mountPoint)
            facts.mount = entry;
    }
    return facts;
}

// Cuts a tool's output down to the lines that tell the result. When no line has a key, the last
// four non-empty lines stand in, as tools tend to end with their summary.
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
            // Case is ignored, so "Error summary: no errors found" is kept as well: a good result
            // is shown by the same key as a bad one.
            if (line.contains(key, Qt::CaseInsensitive)) {
                selected.append(line);
                // A line with two keys, such as "corrupt" and "error", is added once.
                break;
            }
        }
    }
    if (!selected.isEmpty())
        return selected.join(QLatin1Char('\n'));
    // With ten lines this starts at index 6 and gives the last four; with two, 2 - 4 is raised to
    // 0 and both are kept.
    return lines.mid(qMax<qsizetype>(0, lines.size() - 4)).join(QLatin1Char('\n'));
}

namespace {

// The sentence for pkexec's own statuses and a tool's failure.
QString pkexecFailure(const os::ChildResult& result, const QString& tool)
{
    // The answers are fragments without a capital or full stop, because the caller sets them after
    // a colon inside its own sentence. `started` is tested first, since without a process the exit
    // code means nothing.
    if (!result.started)
        return QStringLiteral("pkexec could not be started");
    if (result.timedOut)
        return QStringLiteral("nobody answered the request for the password");
    if (!result.crashed && result.exitCode == 126)
        return QStringLiteral("the authorisation was refused");
    if (!result.crashed && result.exitCode == 127)
        return QStringLiteral("no authorisation agent is running to ask for the password");
    return QStringLiteral("%1 ended with exit code %2").arg(tool).arg(result.status());
}

// Mounts the volume at its old place with its old options, as an
// administrator: the disk service only mounts where fstab or it chooses.
// Empty when it landed; else why not.
QString mountWhereItWas(const DriveInfo& drive, const DriveProbes::MountEntry& entry, const Facts& facts)
{
    // `findTool` may be unset in the facts, and calling an empty std::function would throw.
    const auto pkexec = facts.findTool ? facts.findTool(QStringLiteral("pkexec")) : std::nullopt;
    const auto mount = facts.findTool ? facts.findTool(QStringLiteral("mount")) : std::nullopt;
    if (!pkexec || !mount)
        return QStringLiteral("pkexec is not installed (sudo apt install pkexec)");
    // FUSE volumes (ntfs-3g) take only the mount's own options; their
    // helper is found from the block's type.
    const bool fuse = entry.fileSystemType.startsWith(QLatin1String("fuse"));
    // The mount table splits the options in two: those of this mount and those of the file system.
    // "rw,relatime" and "rw,errors=remount-ro" join to "rw,relatime,errors=remount-ro", each
    // option once.
    QStringList options = entry.options.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!fuse) {
        for (const QString& option : entry.superOptions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!options.contains(option))
                options.append(option);
        }
    }
    QStringList arguments = {*mount};
    if (!fuse)
        arguments << QStringLiteral("-t") << entry.fileSystemType;
    if (!options.isEmpty())
        arguments << QStringLiteral("-o") << options.join(QLatin1Char(','));
    // Both paths are absolute and come after "--".
    arguments << QStringLiteral("--") << QStringLiteral("/dev/") + drive.id << entry.mountPoint;
    os::ChildSpec spec;
    spec.program = *pkexec;
    spec.arguments = arguments;
    spec.mergeChannels = true;
    spec.deliverLines = false;
    // Five minutes cover the wait for the password as well as the mount, so a dialog left
    // unanswered ends here.
    spec.timeLimitMs = 5 * 60 * 1000;
    const os::ChildResult result = os::ChildProcess::run(spec);
    return result.succeeded() ? QString() : pkexecFailure(result, QStringLiteral("mount"));
}

} // namespace

// `drive.id` must be a plain device name, which `plan` makes sure of before choosing this method.
// `stop` may be null. Results returned before the unmount succeeded leave `unmounted` at its
// default; from then on the outcome also tells whether the volume was mounted again.
Outcome checkThroughService(const DriveInfo& drive, const Facts& facts, DiskService::CallStop* stop)
{
    const QString& deviceName = drive.id;
    const QString& name = drive.name;
    if (!DiskService::isAvailable())
        return Outcome{QStringLiteral("%1 could not be checked: the disk service (udisks2) is not running. Install it with "
                              "sudo apt install udisks2.")
            .arg(name)};
    const QString path = DiskService::blockPath(deviceName);
    const QString filesystem = QString::fromLatin1(DiskService::filesystemInterface);

    // The block's own file-system type: the mount table says "fuseblk" for
    // an NTFS volume mounted through ntfs-3g.
    const QDBusMessage idType = DiskService::call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"),
                                                  {QString::fromLatin1(DiskService::blockInterface), QStringLiteral("IdType")},
                                                  quickCallMs);
    // This first call also tests whether the service knows the device at all, before anything is
    // touched. Other errors are not fatal: the type from the mount table is used instead.
    if (DiskService::isUnknownObject(idType))
        return Outcome{QStringLiteral("%1 could not be checked: the disk service (udisks2) does not know its device, %2, "
                                      "so it could not unmount it. udisks2 manages only the devices udev announces to "
                                      "it.")
                           .arg(name, QStringLiteral("/dev/") + deviceName)};
    QString type = drive.fileSystemType;
    if (idType.type() == QDBusMessage::ReplyMessage && !idType.arguments().isEmpty()) {
        const QString told = idType.arguments().constFirst().value<QDBusVariant>().variant().toString();
        // A device without a recognised type reports an empty string, which must not replace the
        // type already known.
        if (!told.isEmpty())
            type = told;
    }

    // Whether the service has a checker for this file system at all.
    const QDBusMessage can = DiskService::call(QString::fromLatin1(DiskService::managerPath),
                                               QString::fromLatin1(DiskService::managerInterface),
                                               QStringLiteral("CanCheck"), {type}, quickCallMs);
    if (can.type() == QDBusMessage::ReplyMessage && !can.arguments().isEmpty()) {
        bool available = false;
        QString utility;
        const QDBusArgument answer = can.arguments().constFirst().value<QDBusArgument>();
        // The answer is a structure of a boolean and a string, and they must be read in that
        // order. The string names the missing program when the boolean is false.
        answer.beginStructure();
        answer >> available >> utility;
        answer.endStructure();
        if (!available) {
            // A missing "fsck.vfat" leads to the advice to install dosfstools; a checker not in
            // the table is only named.
            const QString package = packageOf(utility);
            if (utility.isEmpty())
                return Outcome{QStringLiteral("%1 could not be checked: the disk service has no checker for %2.")
                    .arg(name, DriveProbes::fileSystemDescription(type))};
            return Outcome{package.isEmpty()
                       ? QStringLiteral("%1 could not be checked: its checker, %2, is not installed.").arg(name, utility)
                       : QStringLiteral("%1 could not be checked: its checker, %2, is not installed (sudo apt "
                                        "install %3).")
                             .arg(name, utility, package)};
        }
    } else {
        return Outcome{QStringLiteral("%1 could not be checked: the disk service does not check %2 volumes.")
            .arg(name, DriveProbes::fileSystemDescription(type))};
    }

    // Nothing was unmounted before this point.
    if (stop && stop->requested())
        return Outcome{QStringLiteral("%1 was not checked: Corvane was quitting.").arg(name)};
    // The empty options ask for no forced unmount, so open files give a busy error and stay
    // usable. This call does not watch `stop`; a request made meanwhile is noticed by
    // `callStoppable` below, with the volume already unmounted.
    const QDBusMessage unmount = DiskService::call(path, filesystem, QStringLiteral("Unmount"), {QVariantMap()}, longCallMs);
    // Known causes get their own sentence, and the last return takes the rest. In each case the
    // check is skipped, because it must not run on a volume that may still be mounted.
    if (const QString error = errorName(unmount); !error.isEmpty()) {
        if (error == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy"))
            return Outcome{QStringLiteral("%1 could not be unmounted for the check: it is in use. Close the files and windows "
                                  "open on it, then try again.")
                .arg(name)};
        if (refused(error))
            return Outcome{QStringLiteral("%1 could not be unmounted for the check: the authorisation was refused.").arg(name)};
        if (DiskService::isUnknownObject(unmount))
            return Outcome{QStringLiteral("%1 could not be unmounted for the check: the disk service (udisks2) does not "
                                          "know it as a file system on %2, so it was not checked.")
                               .arg(name, QStringLiteral("/dev/") + deviceName)};
        if (error == QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
            return Outcome{QStringLiteral("%1 could not be unmounted for the check: it was no longer mounted, so it was "
                                          "not checked.")
                               .arg(name)};
        return Outcome{QStringLiteral("%1 could not be unmounted for the check, so it was not checked.").arg(name)};
    }

    // From here the volume is away from the user, so no return may skip the mount below unless it
    // hands the mount over or says that it is left to the user.
    Outcome outcome;
    outcome.unmounted = true;
    QStringList lines;
    const QDBusMessage check =
        DiskService::callStoppable(path, filesystem, QStringLiteral("Check"), {QVariantMap()}, longCallMs, stop);
    // Must come before the general error test: a stop is an error reply too, and would otherwise
    // be reported as a failed check and followed by a mount call that waits for the checker while
    // the program is quitting.
    if (errorName(check) == QLatin1String(DiskService::stoppedError)) {
        // The service runs the checker to its end and holds a mount request
        // until then; udisksctl, which outlives this program, makes one.
        outcome.leftToFinish = true;
        const auto udisksctl = facts.findTool ? facts.findTool(QStringLiteral("udisksctl")) : std::nullopt;
        // True only says that udisksctl was started; how its mount ends is not seen here, so
        // `mountedAgain` is not set. Prompts are turned off because the request runs on
        // unattended.
        const bool handedOver =
            udisksctl
            && os::ChildProcess::startDetached(*udisksctl, {QStringLiteral("mount"), QStringLiteral("--block-device"),
                                                            QStringLiteral("/dev/") + deviceName,
                                                            QStringLiteral("--no-user-interaction")});
        outcome.text = handedOver
                           ? QStringLiteral("%1 is mounted again when its check ends.").arg(name)
                           : QStringLiteral("%1 stays unmounted after its check: mount it from the file manager.").arg(name);
        return outcome;
    }
    // `consistent` is not set here: a check that did not finish says nothing about the file
    // system, good or bad.
    if (const QString error = errorName(check); !error.isEmpty()) {
        lines << (refused(error)
                      ? QStringLiteral("%1 could not be checked: the authorisation was refused.").arg(name)
                      : QStringLiteral("%1 could not be checked: its checker did not run to its end.").arg(name));
    } else if (!check.arguments().isEmpty() && check.arguments().constFirst().toBool()) {
        outcome.consistent = true;
        lines << QStringLiteral("%1 appears to be OK: its file system was checked read-only and no errors were found.")
                     .arg(name);
    } else {
        outcome.consistent = false;
        lines << QStringLiteral("%1 has file system errors. Nothing was repaired: copy off what you need, then repair "
                                "it with its file system's own tool.")
                     .arg(name);
    }

    // Mounted again whatever the check gave: it was mounted before.
    const QDBusMessage mount = DiskService::call(path, filesystem, QStringLiteral("Mount"), {QVariantMap()}, quickCallMs);
    outcome.mountedAgain = errorName(mount).isEmpty();
    if (!outcome.mountedAgain) {
        lines << QStringLiteral("%1 could not be mounted again: mount it from the file manager.").arg(name);
    } else if (const QString at = mount.arguments().value(0).toString();
               facts.mount && !at.isEmpty() && at != facts.mount->mountPoint) {
        // Without an fstab entry the service mounts at a place of its own;
        // the volume goes back where the user had it.
        const QString wanted = facts.mount->mountPoint;
        // `landed` follows where the volume really is and `why` holds the reason it is not at
        // `wanted`. For example, a stick from /mnt/usb may come back under /run/media. An empty
        // `why` at the end means it is back in place, and no line is added.
        QString landed = at;
        QString why;
        // The volume has to leave the service's place before it can be mounted at the old one. If
        // that fails it simply stays there, still mounted, so `mountedAgain` remains true.
        if (!errorName(DiskService::call(path, filesystem, QStringLiteral("Unmount"), {QVariantMap()}, quickCallMs))
                 .isEmpty()) {
            why = QStringLiteral("it is in use there");
        } else if (why = mountWhereItWas(drive, *facts.mount, facts); !why.isEmpty()) {
            // At this point the volume is mounted nowhere, so the service is asked once more: a
            // mount in another place is better than none. It may choose a different folder than
            // before, so `landed` is read anew.
            const QDBusMessage again =
                DiskService::call(path, filesystem, QStringLiteral("Mount"), {QVariantMap()}, quickCallMs);
            landed = again.arguments().value(0).toString();
            if (!errorName(again).isEmpty()) {
                outcome.mountedAgain = false;
                lines << QStringLiteral("%1 could not be mounted again at %2: %3. Mount it from the file manager.")
                             .arg(name, wanted, why);
                // The line just added already carries the reason, so it must not be given again
                // below.
                why.clear();
            }
        }
        if (!why.isEmpty() && outcome.mountedAgain)
            lines << QStringLiteral("%1 was mounted again at %2, not at %3: %4.").arg(name, landed, wanted, why);
    }
    outcome.text = lines.join(QLatin1Char('\n'));
    return outcome;
}

Outcome verifyVolume(const DriveInfo& drive, DiskService::CallStop* stop)
{
    // Gathered once and passed on, so the tools, the hint and the old mount point used later are
    // those the plan was made from. The mount point in particular must be read before the unmount.
    const Facts facts = liveFacts(drive);
    const Plan chosen = plan(drive, facts);
    switch (chosen.method) {
    case Method::btrfsScrub:
    case Method::xfsScrub:
        // Raw tool output is filtered here. Only the text is given, so the other fields of the
        // outcome keep their defaults.
        return {verifyLines(scrub(drive, chosen.method, facts))};
    case Method::unmountAndCheck:
        // Its lines are this program's own sentences, each worth showing.
        return checkThroughService(drive, facts, stop);
    case Method::none:
        break;
    }
    // With no method available, the plan's explanation becomes the result shown to the user.
    return {chosen.note};
}

} // namespace DriveCheck
