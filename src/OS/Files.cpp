#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace os {

namespace {
QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Errors from link(2) that say the drive has no hard links, not that the
// name is taken or the folder closed to us.
bool hasNoLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// Whether `to` names the very entry `from` names in another letter case:
// the drive found `to` although the folder lists no entry spelled so. Not
// by inode: a FUSE FAT driver gives each spelling its own inode number.
bool isCaseTwinOfItself(const QString& from, const QString& to)
{
    const QFileInfo source(from), target(to);
    if (source.absolutePath() != target.absolutePath() || source.fileName() == target.fileName()
        || source.fileName().compare(target.fileName(), Qt::CaseInsensitive) != 0)
        return false;
    struct stat info {};
    if (::lstat(encoded(to).constData(), &info) != 0)
        return false;
    const QStringList names = source.dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return !names.contains(target.fileName()) && names.contains(source.fileName());
}
} // namespace

std::expected<std::pair<int, QByteArray>, int> Files::createPrivateFile(const QString& folder, const char* suffix,
                                                                        int mode)
{
    const QDir dir(folder);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString random = QString::number(QRandomGenerator::global()->generate64(), 36);
        QByteArray name = encoded(dir.filePath(QStringLiteral(".qor-") + random + QLatin1String(suffix)));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd >= 0)
            return std::pair{fd, name};
        if (errno != EEXIST)
            return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

int Files::probeWrite(const QString& folder, qint64 bytes)
{
    const auto created = createPrivateFile(folder, ".probe");
    if (!created)
        return created.error();
    const auto& [fd, path] = *created;
    const QByteArray block(int(std::min<qint64>(bytes, 1 << 20)), '\0');
    int error = 0;
    for (qint64 left = bytes; left > 0 && error == 0; left -= block.size())
        error = writeAll(fd, block.constData(), std::min<qint64>(left, block.size()));
    // A drive through FUSE may take the bytes into its cache and refuse them
    // only when they go out.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    ::unlink(path.constData());
    return error;
}

int Files::writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (wrote == 0)
            return EIO;
        data += wrote;
        size -= wrote;
    }
    return 0;
}

namespace {
// `bytes` complete on the drive in a private file in `folder`: its name, or
// the error with nothing left behind.
std::expected<QByteArray, int> writeStaged(const QString& folder, const QByteArray& bytes)
{
    auto created = Files::createPrivateFile(folder, ".part");
    if (!created)
        return std::unexpected(created.error());
    const auto [fd, tempName] = *created;
    int err = Files::writeAll(fd, bytes.constData(), bytes.size());
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(tempName.constData());
        return std::unexpected(err);
    }
    return tempName;
}

// A write-only device over a file descriptor that keeps the errno of the
// first failed write, so a failure can be told in the drive's terms. Small
// writes are gathered: finish() writes what is left.
class DescriptorDevice : public QIODevice {
public:
    explicit DescriptorDevice(int fd) : m_fd(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    int error() const { return m_error; }
    bool finish()
    {
        if (m_error == 0 && !m_pending.isEmpty())
            m_error = Files::writeAll(m_fd, m_pending.constData(), m_pending.size());
        m_pending.clear();
        return m_error == 0;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        constexpr qint64 kGather = 256 * 1024;
        if (m_error != 0)
            return -1;
        if (m_pending.size() + size > kGather && !finish())
            return -1;
        if (size >= kGather)
            m_error = Files::writeAll(m_fd, data, size);
        else
            m_pending.append(data, size);
        return m_error == 0 ? size : -1;
    }

private:
    int m_fd;
    int m_error = 0;
    QByteArray m_pending;
};

// Makes the folder's entry for a renamed file durable; a drive that cannot
// sync folders loses nothing by it.
void syncFolder(const QString& folder)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The mount holding `path`, from this process's mount table.
struct MountEntry {
    QString point;
    QString type;   // "vfat", "fuseblk", "fuse.fusefat", …
    QString source; // the device, the image file, or a name the driver chose
};

// The table escapes spaces, tabs, line feeds and backslashes as octal.
QString unescapedMountField(const QByteArray& field)
{
    QString text = QString::fromUtf8(field);
    return text.replace(QStringLiteral("\\040"), QStringLiteral(" "))
        .replace(QStringLiteral("\\011"), QStringLiteral("\t"))
        .replace(QStringLiteral("\\012"), QStringLiteral("\n"))
        .replace(QStringLiteral("\\134"), QStringLiteral("\\"));
}

MountEntry mountEntry(const QString& path)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QString absolute = QFileInfo(path).absoluteFilePath();
    MountEntry best;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // id parent major:minor root point options [optional…] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        const QString point = unescapedMountField(fields[4]);
        const bool holds = point == QLatin1String("/") || absolute == point
                           || absolute.startsWith(point + QLatin1Char('/'));
        // A later mount over the same point hides the earlier one.
        if (holds && point.size() >= best.point.size())
            best = {point, QString::fromUtf8(fields[dash + 1]), unescapedMountField(fields[dash + 2])};
    }
    return best;
}

QString mountType(const QString& path) { return mountEntry(path).type; }

// The file-system type a device records for itself, as lsblk, blkid and
// udisks2 report it ("ntfs", "vfat", "exfat"): udev's record of a block
// device, else the boot sector of a device or image we may read.
QString deviceFileSystem(const QString& source)
{
    if (!source.startsWith(QLatin1Char('/')))
        return {};
    const QByteArray device = QFile::encodeName(source);
    struct stat info {};
    if (::stat(device.constData(), &info) != 0 || !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)))
        return {};
    if (S_ISBLK(info.st_mode)) {
        QFile record(QStringLiteral("/run/udev/data/b%1:%2").arg(major(info.st_rdev)).arg(minor(info.st_rdev)));
        if (record.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : record.readAll().split('\n')) {
                if (line.startsWith("E:ID_FS_TYPE="))
                    return QString::fromUtf8(line.mid(13)).trimmed();
            }
        }
    }
    const int fd = ::open(device.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    char sector[512] = {};
    const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
    ::close(fd);
    if (got != ssize_t(sizeof sector) || quint8(sector[510]) != 0x55 || quint8(sector[511]) != 0xAA)
        return {};
    const QByteArray boot(sector, sizeof sector);
    if (boot.mid(3, 8) == "NTFS    ")
        return QStringLiteral("ntfs");
    if (boot.mid(3, 8) == "EXFAT   ")
        return QStringLiteral("exfat");
    if (boot.mid(82, 5) == "FAT32" || boot.mid(54, 4) == "FAT1")
        return QStringLiteral("vfat");
    return {};
}

const QString& forbiddenCharacters()
{
    static const QString characters = QStringLiteral(":*?\"<>|\\");
    return characters;
}
} // namespace

std::expected<void, int> Files::exclusiveRename(const QString& from, const QString& to)
{
    const QByteArray src = encoded(from);
    const QByteArray dst = encoded(to);
    // A change of letter case alone on a drive that ignores case finds its
    // own file at the target: a plain rename changes the spelling.
    if (isCaseTwinOfItself(from, to)) {
        if (::rename(src.constData(), dst.constData()) == 0)
            return {};
        return std::unexpected(errno);
    }
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return std::unexpected(err);
    // Drives without RENAME_NOREPLACE: a hard link is just as exclusive.
    if (::link(src.constData(), dst.constData()) == 0) {
        ::unlink(src.constData());
        return {};
    }
    const int linkError = errno;
    if (!hasNoLinks(linkError))
        return std::unexpected(linkError);
    // Nor hard links (FAT): take the name with an exclusive create, then
    // rename over that empty file of our own.
    const int placeholder = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return std::unexpected(errno);
    ::close(placeholder);
    if (::rename(src.constData(), dst.constData()) != 0) {
        const int renameError = errno;
        ::unlink(dst.constData());
        return std::unexpected(renameError);
    }
    return {};
}

namespace {
// `name` with control characters and the characters Windows refuses each
// turned into "_", and trailing dots and spaces dropped.
QString portableForm(const QString& name)
{
    QString portable;
    portable.reserve(name.size());
    for (const QChar c : name)
        portable += (c.unicode() < 0x20 || c.unicode() == 0x7f || forbiddenCharacters().contains(c)) ? QChar(u'_') : c;
    while (portable.endsWith(QLatin1Char('.')) || portable.endsWith(QLatin1Char(' ')))
        portable.chop(1);
    if (portable.isEmpty())
        portable = QStringLiteral("_");
    return portable;
}
} // namespace

QString Files::windowsName(const QString& name)
{
    QString safe = portableForm(name);
    // Device names stand for devices on Windows whatever follows the first dot.
    const qsizetype dot = safe.indexOf(QLatin1Char('.'));
    const QString device = (dot < 0 ? safe : safe.left(dot)).trimmed().toUpper();
    static const QStringList devices = [] {
        QStringList names{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        for (int n = 1; n <= 9; ++n)
            names << QStringLiteral("COM%1").arg(n) << QStringLiteral("LPT%1").arg(n);
        return names;
    }();
    if (devices.contains(device))
        safe.insert(dot < 0 ? safe.size() : dot, QLatin1Char('_'));
    return safe;
}

Files::NameRule Files::nameRule(const QString& folder)
{
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    // A kernel driver names the file system in the mount table. A FUSE
    // driver says only "fuse" or "fuseblk", and ntfs-3g takes every name
    // Windows refuses, so neither the table nor trying a name tells an NTFS
    // drive: the device's own type (what lsblk and udisks2 report) does.
    static const QStringList windowsTypes = {
        QStringLiteral("vfat"),    QStringLiteral("msdos"),      QStringLiteral("exfat"),   QStringLiteral("ntfs"),
        QStringLiteral("ntfs3"),   QStringLiteral("fusefat"),    QStringLiteral("exfat-fuse"),
        QStringLiteral("ntfs-3g"), QStringLiteral("lowntfs-3g"),
    };
    const MountEntry mount = mountEntry(existing);
    const QString subtype = mount.type.startsWith(QLatin1String("fuse.")) ? mount.type.mid(5) : QString();
    bool windows = windowsTypes.contains(mount.type) || windowsTypes.contains(subtype);
    if (!windows && (mount.type == QLatin1String("fuse") || mount.type == QLatin1String("fuseblk") || !subtype.isEmpty()))
        windows = windowsTypes.contains(deviceFileSystem(mount.source));
    // A drive formatted for Windows keeps names apart as Windows will, even
    // where this driver keeps both twins. Any other drive is asked by trying
    // (a folder made case-blind on ext4 says nothing in the mount table);
    // its type answers only where no file can be made.
    const bool ignoresCase =
        windows || ignoresLetterCase(existing).value_or(!isCaseSensitiveVolume(existing));
    return {windows, ignoresCase};
}

QStringList Files::namesFor(const NameRule& rule, const QString& name)
{
    QStringList candidates;
    for (const QString& candidate : nameFallbacks(rule.windows ? windowsName(name) : name)) {
        if (!candidates.contains(candidate))
            candidates.append(candidate);
    }
    return candidates;
}

QStringList Files::namesFor(const QString& folder, const QString& name) { return namesFor(nameRule(folder), name); }

QStringList Files::nameFallbacks(const QString& name)
{
    const QString portable = portableForm(name);
    QString ascii;
    ascii.reserve(portable.size());
    for (qsizetype i = 0; i < portable.size(); ++i) {
        const QChar c = portable.at(i);
        if (c.isHighSurrogate() && i + 1 < portable.size() && portable.at(i + 1).isLowSurrogate())
            ++i; // one character, one "_"
        ascii += c.unicode() < 0x80 ? c : QChar(u'_');
    }
    QStringList candidates{name};
    for (const QString& candidate : {portable, ascii}) {
        if (!candidates.contains(candidate))
            candidates.append(candidate);
    }
    return candidates;
}

bool Files::isRefusedName(int error)
{
    // vfat says EINVAL, the FUSE FAT driver EPERM, others EILSEQ.
    return error == EINVAL || error == EPERM || error == EILSEQ;
}

bool Files::takesName(const QString& folder, const QString& part)
{
    const QString probe = QDir(folder).filePath(QStringLiteral(".corvane-name-probe-%1-")
                                                    .arg(QRandomGenerator::global()->generate64(), 0, 16) + part);
    const QByteArray encoded = QFile::encodeName(probe);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return !isRefusedName(errno);
    ::close(fd);
    ::unlink(encoded.constData());
    return true;
}

namespace {
std::function<bool(const QString&)> takenWith(const QString& folder, bool ignoresCase)
{
    const QDir dir(folder);
    QSet<QString> folded;
    if (ignoresCase) {
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            folded.insert(name.toCaseFolded());
    }
    return [dir, folded](const QString& name) {
        struct stat info {};
        return folded.contains(name.toCaseFolded()) || ::lstat(encoded(dir.filePath(name)).constData(), &info) == 0;
    };
}
} // namespace

std::function<bool(const QString&)> Files::takenIn(const QString& folder)
{
    return takenWith(folder, nameRule(folder).ignoresCase);
}

QString Files::takenReason(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    struct stat info {};
    const bool there = ::lstat(encoded(dir.filePath(name)).constData(), &info) == 0;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (there && names.contains(name))
        return QStringLiteral("“%1” is already there.").arg(name);
    if (nameRule(folder).ignoresCase) {
        const QString key = name.toCaseFolded();
        for (const QString& other : names) {
            if (other.toCaseFolded() == key)
                return QStringLiteral("“%1” is already there, and this drive counts names that differ only in "
                                      "letter case as the same name.")
                    .arg(other);
        }
    }
    return there ? QStringLiteral("“%1” is already there.").arg(name) : QString();
}

std::expected<QString, int> Files::moveIntoFolder(const QString& from, const QString& folder, const QString& wanted,
                                                  const std::function<bool(const QString&)>& alsoTaken)
{
    const QDir dir(folder);
    const NameRule rule = nameRule(folder);
    const auto taken = takenWith(folder, rule.ignoresCase);
    QSet<QString> raced; // taken since the folder was read
    const auto isTaken = [&](const QString& candidate) {
        return raced.contains(candidate.toCaseFolded()) || taken(candidate) || (alsoTaken && alsoTaken(candidate));
    };
    // No limit until the drive says a name is too long; then the stem gives
    // way, the number kept whole.
    qsizetype maxBytes = -1;
    int error = EINVAL;
    for (const QString& base : namesFor(rule, wanted)) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QString name = uniqueFilename(base, isTaken, maxBytes);
            const QString target = dir.filePath(name);
            const auto moved = exclusiveRename(from, target);
            if (moved)
                return target;
            error = moved.error();
            // Most drives hold 255 bytes, FAT and NTFS 255 characters; the
            // FUSE FAT driver refuses a longer name as it refuses ':'. A
            // drive with a lower limit is met by cutting a quarter at a time.
            const qsizetype length = name.toUtf8().size();
            if (error == ENAMETOOLONG || (isRefusedName(error) && length > 255)) {
                const qsizetype next = length > 255 ? 255 : length * 3 / 4;
                if (next < 16)
                    break;
                maxBytes = next;
                continue;
            }
            if (error != EEXIST)
                break;
            raced.insert(name.toCaseFolded());
        }
        if (!isRefusedName(error))
            return std::unexpected(error);
    }
    return std::unexpected(error);
}

std::expected<QString, int> Files::writeIntoFolder(const QString& folder, const QString& wanted, const QByteArray& bytes,
                                                   const std::function<bool(const QString&)>& alsoTaken)
{
    if (!QFileInfo(folder).isDir())
        return std::unexpected(ENOENT);
    const auto staged = writeStaged(folder, bytes);
    if (!staged)
        return std::unexpected(staged.error());
    const QByteArray& tempName = *staged;
    auto moved = moveIntoFolder(QFile::decodeName(tempName), folder, wanted, alsoTaken);
    if (!moved)
        ::unlink(tempName.constData());
    return moved;
}

QString Files::writeFailure(int error, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("The drive is full.");
    case EFBIG: {
        const QString type = mountType(QFileInfo(path).absolutePath());
        if (type == QLatin1String("vfat") || type == QLatin1String("msdos") || type == QLatin1String("fuse.fusefat"))
            return QStringLiteral("FAT32 drives can't hold files over 4 GB.");
        return QStringLiteral("The file is too large for this drive.");
    }
    case EROFS:
        return QStringLiteral("The drive is read-only.");
    case EACCES:
        return QStringLiteral("You don't have permission to write to this folder.");
    case ENOENT:
        return QStringLiteral("The folder is no longer there.");
    case EIO:
        return QStringLiteral("The drive could not be written to; it may have been removed.");
    case ENAMETOOLONG:
        return QStringLiteral("The name is too long for this drive.");
    default:
        break;
    }
    if (isRefusedName(error) && !name.isEmpty()) {
        QStringList found;
        for (const QChar c : name) {
            const QString quoted = QStringLiteral("'%1'").arg(c);
            if (forbiddenCharacters().contains(c) && !found.contains(quoted))
                found.append(quoted);
        }
        if (!found.isEmpty())
            return QStringLiteral("This drive can't hold names with %1.").arg(found.join(QStringLiteral(" or ")));
        if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
            return QStringLiteral("This drive can't hold names that end in a dot or a space.");
        return QStringLiteral("This drive can't hold the name “%1”.").arg(name);
    }
    QString text = QString::fromLocal8Bit(std::strerror(error));
    return text + QLatin1Char('.');
}

QString Files::dataWriteFailure(int error, const QString& path)
{
    if (error == EPERM)
        return writeFailure(ENOSPC, path);
    if (isRefusedName(error))
        return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
    return writeFailure(error, path);
}

void Files::copyAttributes(int fromFd, int toFd)
{
    struct stat info {};
    if (::fstat(fromFd, &info) != 0)
        return;
    // Owner first (a change of owner clears set-id bits), then the group
    // alone where only root may give files away, then the mode.
    if (::fchown(toFd, info.st_uid, info.st_gid) != 0)
        (void)::fchown(toFd, uid_t(-1), info.st_gid);
    (void)::fchmod(toFd, info.st_mode & 07777);
    // Extended attributes, the ACL ("system.posix_acl_access") among them.
    const ssize_t listSize = ::flistxattr(fromFd, nullptr, 0);
    if (listSize <= 0)
        return;
    QByteArray names(listSize, '\0');
    const ssize_t got = ::flistxattr(fromFd, names.data(), size_t(names.size()));
    if (got <= 0)
        return;
    names.truncate(got);
    for (const QByteArray& attribute : names.split('\0')) {
        if (attribute.isEmpty())
            continue;
        const ssize_t size = ::fgetxattr(fromFd, attribute.constData(), nullptr, 0);
        if (size < 0 || size > 1 << 20)
            continue;
        QByteArray value(size, '\0');
        const ssize_t read = ::fgetxattr(fromFd, attribute.constData(), value.data(), size_t(value.size()));
        if (read >= 0)
            (void)::fsetxattr(toFd, attribute.constData(), value.constData(), size_t(read), 0);
    }
}

QString Files::numberedName(const QString& name, qint64 n)
{
    if (n <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QLatin1Char('-') + QString::number(n);
    if (dot <= 0)
        return name + number;
    const QString extension = name.mid(dot + 1);
    return extension.isEmpty() ? name.left(dot) + number : name.left(dot) + number + QLatin1Char('.') + extension;
}

QString Files::cutToBytes(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString Files::shortenedName(const QString& name, qsizetype maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const qsizetype room = maxBytes - extension.toUtf8().size();
    QString stem = room >= 1 ? cutToBytes(name.left(dot), room) : QString();
    // An extension that leaves no room for a character of the stem is cut
    // with the rest: the name never becomes its extension alone.
    const bool keepsExtension = !stem.isEmpty();
    if (!keepsExtension)
        stem = cutToBytes(name, maxBytes);
    while (stem.size() > 1 && (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' '))))
        stem.chop(1);
    return keepsExtension ? stem + extension : stem;
}

QString Files::uniqueFilename(const QString& name, const std::function<bool(const QString&)>& isTaken,
                              qsizetype maxBytes)
{
    for (qint64 n = 1;; ++n) {
        // The number is kept whole: the stem gives way to it.
        const qsizetype number = n > 1 ? QString::number(n).size() + 1 : 0;
        const QString fitted = maxBytes < 0 ? name : shortenedName(name, std::max<qsizetype>(maxBytes - number, 1));
        QString candidate = numberedName(fitted, n);
        if (!isTaken(candidate))
            return candidate;
    }
}

QString Files::uniqueFilename(const QString& name, const QSet<QString>& taken)
{
    return uniqueFilename(name, [&taken](const QString& candidate) { return taken.contains(candidate); });
}

QString Files::standardized(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

namespace {
// Copies `staged` into `target` itself, so every hard link sees the change.
// Room for the new length is taken first where the drive can reserve it:
// a full drive then fails before a byte of the file changes. `started` says
// whether the file was touched before a failure.
int rewriteInPlace(const QString& staged, const QString& target, bool& started)
{
    started = false;
    const int source = ::open(encoded(staged).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return errno;
    const auto closeSource = qScopeGuard([source] { ::close(source); });
    // Read-write: glibc's fallback for drives without fallocate reads the file.
    const int fd = ::open(encoded(target).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    const auto closeTarget = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(source, &info) != 0)
        return errno;
    const off_t size = info.st_size;
    if (size > 0) {
        const int reserved = ::posix_fallocate(fd, 0, size);
        if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG || reserved == EIO)
            return reserved;
    }
    started = true;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    off_t offset = 0;
    while (offset < size) {
        const ssize_t got = ::pread(source, chunk.data(), size_t(chunk.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        const char* data = chunk.constData();
        ssize_t left = got;
        off_t at = offset;
        while (left > 0) {
            const ssize_t written = ::pwrite(fd, data, size_t(left), at);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : EIO;
            data += written;
            left -= written;
            at += written;
        }
        offset += got;
    }
    if (::ftruncate(fd, size) != 0 || ::fsync(fd) != 0)
        return errno;
    return 0;
}
} // namespace

std::expected<void, Files::ReplaceFailure> Files::replaceWithStaged(const QString& staged, const QString& target)
{
    struct stat info {};
    if (::stat(encoded(target).constData(), &info) != 0)
        return std::unexpected(ReplaceFailure{errno, {}});
    if (info.st_nlink <= 1) {
        const int fd = ::open(encoded(staged).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(ReplaceFailure{errno, {}});
        const int original = ::open(encoded(target).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (original >= 0) {
            copyAttributes(original, fd);
            ::close(original);
        } else {
            (void)::fchmod(fd, info.st_mode & 07777);
        }
        const int synced = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (synced != 0 && synced != EINVAL && synced != ENOSYS)
            return std::unexpected(ReplaceFailure{synced, {}});
        if (::rename(encoded(staged).constData(), encoded(target).constData()) != 0)
            return std::unexpected(ReplaceFailure{errno, {}});
        syncFolder(QFileInfo(target).absolutePath());
        return {};
    }
    bool started = false;
    const int error = rewriteInPlace(staged, target, started);
    if (error == 0)
        return {};
    if (!started)
        return std::unexpected(ReplaceFailure{error, {}});
    // The file is half old, half new: the finished copy is the only whole
    // one, so it stays, under a name the user can find beside the file.
    const QFileInfo file(target);
    const auto kept = moveIntoFolder(staged, file.absolutePath(), file.fileName());
    return std::unexpected(ReplaceFailure{error, kept ? *kept : staged});
}

namespace {
// Volumes whose names ignore letter case, by statfs type.
constexpr unsigned long kCaseBlindVolumeTypes[] = {
    0x4d44UL,     // vfat, msdos
    0x2011BAB0UL, // exfat
    0x5346544eUL, // ntfs
    0x7366746eUL, // ntfs3
    0x65735546UL, // fuse, fuseblk (ntfs-3g, exfat-fuse)
    0xFF534D42UL, // cifs
    0xFE534D42UL, // smb2
    0x517BUL,     // smbfs
};
} // namespace

std::optional<bool> Files::ignoresLetterCase(const QString& path)
{
    QString folder = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return std::nullopt;
        folder = parent;
    }
    const QString name = QStringLiteral(".corvane-case-probe-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QByteArray lower = encoded(QDir(folder).filePath(name));
    const int fd = ::open(lower.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    struct stat info {};
    const bool found = ::lstat(encoded(QDir(folder).filePath(name.toUpper())).constData(), &info) == 0;
    ::unlink(lower.constData());
    return found;
}

bool Files::isCaseSensitiveVolume(const QString& path)
{
    QString probe = QFileInfo(path).absoluteFilePath();
    struct statfs info {};
    for (;;) {
        if (::statfs(QFile::encodeName(probe).constData(), &info) == 0)
            break;
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            return false;
        probe = parent;
    }
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kCaseBlindVolumeTypes), std::end(kCaseBlindVolumeTypes), type)
           == std::end(kCaseBlindVolumeTypes);
}

std::optional<Files::VolumeSpace> Files::volumeSpace(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const qint64 unit = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    return VolumeSpace{qint64(info.f_blocks) * unit, qint64(info.f_bavail) * unit};
}

bool Files::looksFull(const QString& path)
{
    const auto space = volumeSpace(path);
    return space && space->totalBytes > 0 && space->availableBytes < 64 * 1024;
}

bool Files::writeAtomically(const QString& path, const QByteArray& bytes, int permissions)
{
    return writeAtomicallyReporting(path, bytes, permissions).has_value();
}

bool Files::writeAtomically(const QString& path, const std::function<bool(QIODevice&)>& write, int permissions)
{
    return writeAtomicallyReporting(path, write, permissions).has_value();
}

std::expected<void, QString> Files::writeAtomicallyReporting(const QString& path, const QByteArray& bytes,
                                                             int permissions)
{
    return writeAtomicallyReporting(
        path, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); }, permissions);
}

std::expected<void, QString> Files::writeAtomicallyReporting(const QString& path,
                                                             const std::function<bool(QIODevice&)>& write,
                                                             int permissions)
{
    // A link is written through: the file behind it gets the new bytes.
    const QFileInfo given(path);
    const QString target = given.isSymLink() && given.exists() ? given.canonicalFilePath() : given.absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    QDir().mkpath(folder);
    // Secrets (the clipboard history) and files that may be private are
    // never readable by others while written: the final mode comes once
    // every byte is there.
    struct stat existing {};
    const bool replaces = ::stat(encoded(target).constData(), &existing) == 0;
    // A new name follows the drive's rule like every other writer's: a
    // drive formatted for Windows holds no name Windows cannot open.
    if (!replaces) {
        const QString name = QFileInfo(target).fileName();
        if (windowsName(name) != name && nameRule(folder).windows)
            return std::unexpected(writeFailure(EINVAL, target));
    }
    auto created = createPrivateFile(folder, ".tmp", permissions != 0 || replaces ? 0600 : 0666);
    if (!created)
        return std::unexpected(writeFailure(created.error(), target));
    const auto [fd, tempName] = *created;
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tempName.constData());
        return std::unexpected(writeFailure(err ? err : EIO, target));
    };
    {
        DescriptorDevice out(fd);
        if (!write(out) || !out.finish())
            return fail(out.error());
    }
    if (::fsync(fd) != 0 && errno != EINVAL)
        return fail(errno);
    const int original = ::open(encoded(target).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (original >= 0) {
        copyAttributes(original, fd);
        ::close(original);
    } else if (replaces) {
        (void)::fchmod(fd, existing.st_mode & 07777);
    }
    if (permissions != 0)
        (void)::fchmod(fd, mode_t(permissions));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return std::unexpected(writeFailure(err, target));
    }
    if (::rename(tempName.constData(), encoded(target).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return std::unexpected(writeFailure(err, target));
    }
    syncFolder(folder);
    return {};
}

std::expected<void, int> Files::writeExclusively(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    if (!target.dir().exists())
        return std::unexpected(ENOENT);
    const auto staged = writeStaged(target.absolutePath(), bytes);
    if (!staged)
        return std::unexpected(staged.error());
    const QByteArray& tempName = *staged;
    auto moved = exclusiveRename(QFile::decodeName(tempName), path);
    if (!moved)
        ::unlink(tempName.constData());
    return moved;
}

} // namespace os

std::expected<QByteArray, os::Files::ReadFailure> os::Files::readRegularFile(const QString& path, qint64 limit)
{
    using Kind = ReadFailure::Kind;
    // O_NONBLOCK: a FIFO or a device would wait in open() or read() forever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(ReadFailure{Kind::cannotOpen, errno});
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(ReadFailure{Kind::readFailed, errno});
    if (S_ISDIR(info.st_mode))
        return std::unexpected(ReadFailure{Kind::folder});
    if (!S_ISREG(info.st_mode))
        return std::unexpected(ReadFailure{Kind::notRegular});
    if (info.st_size > limit)
        return std::unexpected(ReadFailure{Kind::tooLarge, 0, qint64(info.st_size)});
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(ReadFailure{Kind::readFailed, errno});
        if (got == 0)
            return bytes;
        bytes.append(buffer, got);
        // A file that grows while it is read stays within the limit all the same.
        if (bytes.size() > limit)
            return std::unexpected(ReadFailure{Kind::grewTooLarge, 0, qint64(bytes.size())});
    }
}

std::optional<QString> os::Files::decodeUtf8(const QByteArray& bytes, bool keepInitialBom)
{
    QStringDecoder decoder(QStringDecoder::Utf8, keepInitialBom ? QStringDecoder::Flag::Stateless |
                                                                      QStringDecoder::Flag::ConvertInitialBom
                                                                : QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
