/*
 * Decides whether a folder is fit to be backed up, and whether it is still the same folder later
 * on. The verdict resolves the path, finds the mount it lies on, compares the drive's volume ID
 * with the expected one and last looks for real content. Mounts are read from a mountinfo file;
 * volume IDs come from a by-uuid folder, with findmnt as the fallback. For the later check, an
 * identity taken at one time is compared with a fresh one.
 */
#include "Backup/Model/BackupSourceGuard.h"

#include "Backup/Model/BackupDiskApproval.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "OS/ChildProcess.h"
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace BackupSourceGuard {
namespace {

// Nothing means the path doesn't exist. Links are resolved, which the text comparison with mount
// points depends on.
std::optional<QString> realPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return canonical;
}

QString dropTrailingSlash(QString folder)
{
    // A lone "/" is kept, since chopping it would leave an empty path.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// Mount points in mountinfo write space, tab, newline and backslash as octal escapes.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "My\040Disk" becomes "My Disk": octal 040 is 32, a space. Skipping three here and one in
        // the loop passes the whole escape; a backslash without three octal digits after it is
        // copied as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

struct Mount {
    QString mountPoint;
    QString id;
    unsigned major = 0;
    unsigned minor = 0;
    QString source;
};

// The mount that holds the path: the longest mount point that is a prefix of it.
std::optional<Mount> mountHolding(const QString& path, const QString& mountinfoPath)
{
    QFile file(mountinfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Mount> best;
    // Read whole: a file under /proc tells no size, so it reads as ended
    // before its first line.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // In "36 25 8:17 / /mnt/disk rw shared:1 - ext4 /dev/sdb1 rw" the device number is field 2
        // and the mount point field 4. The number of optional fields before the dash varies, so
        // the source is found from the dash, two places on.
        const QList<QByteArray> fields = line.trimmed().split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        const QString point = unescapeMountField(fields.at(4));
        // The added slash keeps "/mnt/disk" from claiming "/mnt/disk2". The root needs its own
        // test because "/" plus a slash would match no ordinary path.
        const bool holds = path == point || point == QLatin1String("/")
                           || path.startsWith(point + QLatin1Char('/'));
        // At equal length the later line wins, as a later mount on the same point covers the
        // earlier one.
        if (!holds || (best && best->mountPoint.size() > point.size()))
            continue;
        const QList<QByteArray> dev = fields.at(2).split(':');
        if (dev.size() != 2)
            continue;
        best = Mount{point, QString::fromLatin1(fields.at(0)), dev.at(0).toUInt(), dev.at(1).toUInt(),
                     unescapeMountField(fields.at(dash + 2))};
    }
    return best;
}

std::optional<QString> uuidFromFolder(const Mount& mount, const QString& byUuidFolder)
{
    const QString sourceReal = QFileInfo(mount.source).canonicalFilePath();
    const QFileInfoList entries = QDir(byUuidFolder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // The device number is tried first. The resolved source path below helps with file systems
        // such as btrfs, whose number in mountinfo isn't that of the block device.
        struct stat st {};
        if (::stat(QFile::encodeName(entry.absoluteFilePath()).constData(), &st) == 0 && S_ISBLK(st.st_mode)
            && ::major(st.st_rdev) == mount.major && ::minor(st.st_rdev) == mount.minor)
            return entry.fileName();
        // A source that is no existing path resolves to an empty string, and so does a dangling
        // link; without the first test the two would match.
        if (!sourceReal.isEmpty() && entry.canonicalFilePath() == sourceReal)
            return entry.fileName();
    }
    return std::nullopt;
}

std::optional<QString> uuidFromFindmnt(const QString& path)
{
    os::ChildSpec spec;
    spec.program = QStringLiteral("findmnt");
    // These options print only the UUID column, without a header, for the file system that holds
    // the path.
    spec.arguments = {QStringLiteral("-no"), QStringLiteral("UUID"), QStringLiteral("-T"), path};
    spec.timeLimitMs = 5000;
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    const os::ChildResult findmnt = os::ChildProcess::run(spec);
    if (!findmnt.succeeded())
        return std::nullopt;
    const QString text = QString::fromUtf8(findmnt.standardOutput).trimmed();
    // A run can succeed and still print nothing, which counts as having no UUID.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

Lookups systemLookups()
{
    // The lambdas pick the one-argument forms, as volumeUUID is overloaded and mountPoint also
    // takes a mountinfo path.
    return {BackupDiskApproval::deviceID, [](const QString& path) { return BackupSourceGuard::volumeUUID(path); },
            [](const QString& path) { return BackupSourceGuard::mountPoint(path); }};
}

// The path is compared as text, so links in it should be resolved by the caller.
std::optional<QString> mountPoint(const QString& path, const QString& mountinfoPath)
{
    if (const auto mount = mountHolding(path, mountinfoPath))
        return mount->mountPoint;
    return std::nullopt;
}

// Gives the mount point only for a path on a file system other than those of the root and the home
// folder. Nothing therefore means "not on a drive of its own", or that no mount was found.
std::optional<QString> driveRoot(const QString& path, const Lookups& lookups)
{
    if (!lookups.mountPoint)
        return std::nullopt;
    const auto mount = lookups.mountPoint(path);
    if (!mount || *mount == QLatin1String("/"))
        return std::nullopt;
    const QString home = os::Paths::home();
    // With a separate /home partition, a source in /home/user/docs and the home folder both give
    // "/home", so it isn't taken for a removable drive.
    const auto homeMount = lookups.mountPoint(realPath(home).value_or(home));
    if (homeMount && *homeMount == *mount)
        return std::nullopt;
    return *mount;
}

QStringList volumesDirectories()
{
    // USER can be unset, for instance in a service; the last part of the home path then stands in
    // for it.
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = QFileInfo(QDir::homePath()).fileName();
    return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user, QStringLiteral("/mnt")};
}

// A folder holding only these names counts as empty and its backup is refused, so a name that
// users give their own files doesn't belong here.
const QStringList& bookkeepingNames()
{
    static const QStringList names = {
        QStringLiteral(".DS_Store"),
        QStringLiteral(".Spotlight-V100"),
        QStringLiteral(".fseventsd"),
        QStringLiteral(".Trashes"),
        QStringLiteral(".TemporaryItems"),
        QStringLiteral(".DocumentRevisions-V100"),
        QStringLiteral(".VolumeIcon.icns"),
        QStringLiteral(".com.apple.timemachine.donotpresent"),
        QStringLiteral(".apdisk"),
        QStringLiteral(".PKInstallSandboxManager-SystemSoftware"),
        // A freshly formatted Linux drive holds lost+found, and a desktop's
        // trash on it is .Trash-<uid>.
        QStringLiteral("lost+found"),
    };
    return names;
}

bool isBookkeepingEntry(const QString& name)
{
    // The pattern covers the whole name: ".Trash-1000" is bookkeeping, ".Trash-old" is content.
    static const QRegularExpression trash(QStringLiteral("^\\.Trash-[0-9]+$"));
    return bookkeepingNames().contains(name) || trash.match(name).hasMatch();
}

std::optional<QString> volumeRoot(const QString& path, const QString& volumesDirectory)
{
    const QString folder = dropTrailingSlash(volumesDirectory);
    // Case is ignored in the comparison, but the result keeps the folder's given spelling:
    // "/MNT/Disk/a" under "/mnt" gives "/mnt/Disk". The folder itself gives nothing, as no drive
    // name follows it.
    const QString prefix = folder.toLower() + QLatin1Char('/');
    if (!path.toLower().startsWith(prefix))
        return std::nullopt;
    const QStringList pieces = path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return folder + QLatin1Char('/') + pieces.first();
}

std::optional<QString> volumeRoot(const QString& path, const QStringList& volumesDirectories)
{
    for (const QString& folder : volumesDirectories) {
        if (auto root = volumeRoot(path, folder))
            return root;
    }
    return std::nullopt;
}

std::optional<QString> volumeUUID(const QString& path)
{
    return volumeUUID(path, QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/dev/disk/by-uuid"), true);
}

std::optional<QString> volumeUUID(const QString& path, const QString& mountinfoPath, const QString& byUuidFolder,
                                  bool useFindmnt)
{
    // A path that can't be resolved is looked up as given.
    const QString real = realPath(path).value_or(path);
    std::optional<QString> uuid;
    if (const auto mount = mountHolding(real, mountinfoPath))
        uuid = uuidFromFolder(*mount, byUuidFolder);
    // findmnt means starting a process, so it runs only when the folder gave no answer and the
    // caller allows it.
    if (!uuid && useFindmnt)
        uuid = uuidFromFindmnt(real);
    if (!uuid)
        return std::nullopt;
    // Upper case makes the result comparable with the expected ID, which the verdict also turns to
    // upper case.
    return uuid->toUpper();
}

// The first check that fails decides. Content is looked at last, so an empty leftover mount folder
// is reported as not mounted and not as empty.
Verdict verdict(const QString& sourcePath, const std::optional<QString>& expectedVolumeID,
                const QStringList& volumesDirectories, const Lookups& lookups)
{
    const QFileInfo info(sourcePath);
    if (!info.exists() || !info.isDir())
        return Verdict::missing();
    const auto source = realPath(sourcePath);
    if (!source)
        return Verdict::missing();

    // Without an expected ID, whatever drive is there passes this step. An ID that can't be read
    // counts as the wrong volume, since no match can be shown. The looked-up ID is compared as it
    // comes, so a custom lookup has to return upper case.
    if (const auto root = driveRoot(*source, lookups)) {
        const QString expected = expectedVolumeID.value_or(QString()).toUpper();
        if (!expected.isEmpty()) {
            const auto found = lookups.volumeUUID(*root);
            if (!found || *found != expected)
                return Verdict::wrongVolume(*root, expected, found);
        }
    } else {
        // The backup was made from a drive of its own, and the folder now
        // lies on the root or home file system: the drive is not mounted and
        // this is the folder left where it was, wherever it was mounted.
        if (!expectedVolumeID.value_or(QString()).isEmpty())
            return Verdict::notMounted(*source);
        // On the root or home file system, below a folder where drives are
        // mounted: a folder left where a drive used to be.
        for (const QString& given : volumesDirectories) {
            // The source is already resolved, so a drives folder that is itself a link must be
            // resolved too, or the prefix wouldn't match.
            const QString folder = realPath(given).value_or(dropTrailingSlash(given));
            // A source of /mnt/Disk/photos that lies on the root file system is reported with
            // "/mnt/Disk" as the leftover folder.
            if (const auto root = volumeRoot(*source, folder))
                return Verdict::notMounted(*root);
        }
    }

    // Hidden and system entries are included, so a folder with nothing but dotfiles still counts
    // as content. A folder that can't be listed yields no names and ends as empty.
    const QStringList entries = QDir(*source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (!isBookkeepingEntry(name))
            return Verdict::ready();
    }
    return Verdict::empty();
}

std::optional<SourceIdentity> sourceIdentity(const QString& sourcePath, const QString& mountinfoPath)
{
    const auto source = realPath(sourcePath);
    if (!source)
        return std::nullopt;
    const auto mount = mountHolding(*source, mountinfoPath);
    if (!mount)
        return std::nullopt;
    // The mount ID and device number are kept beside the path, so another drive mounted at the
    // same place can be told from the first.
    return SourceIdentity{*source, mount->mountPoint, mount->id, mount->major, mount->minor};
}

bool stillThere(const SourceIdentity& started, const QString& sourcePath, bool checkEntries,
                const QString& mountinfoPath)
{
    if (!QFileInfo(sourcePath).isDir())
        return false;
    const auto now = sourceIdentity(sourcePath, mountinfoPath);
    // An identity that can no longer be taken counts as gone, just like one that differs in a
    // field.
    if (!now || *now != started)
        return false;
    if (!checkEntries)
        return true;
    // With checkEntries, a folder that has lost everything but bookkeeping entries also counts as
    // gone, even though its mount is unchanged.
    const QStringList entries =
        QDir(now->realPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(), [](const QString& name) { return !isBookkeepingEntry(name); });
}

// Only a ready verdict has no message, so a message means that the backup didn't run. The two
// drive verdicts name the drive's root instead of the source path.
std::optional<QString> Verdict::message(const QString& sourcePath) const
{
    switch (kind) {
    case Kind::ready: return std::nullopt;
    case Kind::missing: return sourcePath + QStringLiteral(" isn't available \u2014 is the drive plugged in?");
    case Kind::empty:
        return QStringLiteral("The folder to back up is empty, so the backup was not run \u2014 an empty source would "
                              "move the whole backup into its versions folder. Check that the right drive is plugged "
                              "in.");
    case Kind::notMounted:
        return root + QStringLiteral(" is a plain folder, not a mounted drive, so the backup was not run. Plug the "
                                     "drive in (or remove the leftover folder) and try again.");
    case Kind::wrongVolume:
        return QStringLiteral("The drive at ") + root
               + QStringLiteral(" is not the one this backup was made from (its volume ID is different), so the "
                                "backup was not run \u2014 it would replace the backup with another disk's files. Plug "
                                "in the original drive \u2014 or, if you replaced or reformatted it on purpose, choose "
                                "\u201CUse this disk from now on\u201D on the backup's card.");
    }
    return std::nullopt;
}

} // namespace BackupSourceGuard
