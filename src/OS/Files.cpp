#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace os {

std::expected<void, int> Files::exclusiveRename(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return std::unexpected(err);
    // Filesystems without RENAME_NOREPLACE: a hard link is just as exclusive.
    if (::link(src.constData(), dst.constData()) != 0)
        return std::unexpected(errno);
    ::unlink(src.constData());
    return {};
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

QString Files::uniqueFilename(const QString& name, const std::function<bool(const QString&)>& isTaken)
{
    for (qint64 n = 1;; ++n) {
        QString candidate = numberedName(name, n);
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

std::expected<void, int> Files::replaceWithStaged(const QString& staged, const QString& target)
{
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) == 0)
        return {};
    return std::unexpected(errno);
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
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44UL:     // vfat, msdos
    case 0x2011BAB0UL: // exfat
    case 0x5346544eUL: // ntfs
    case 0x7366746eUL: // ntfs3
    case 0x65735546UL: // fuse, fuseblk (ntfs-3g, exfat-fuse)
    case 0xFF534D42UL: // cifs
    case 0xFE534D42UL: // smb2
    case 0x517BUL:     // smbfs
        return false;
    default:
        return true;
    }
}

std::optional<Files::VolumeSpace> Files::volumeSpace(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const qint64 unit = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    return VolumeSpace{qint64(info.f_blocks) * unit, qint64(info.f_bavail) * unit};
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    if (permissions != 0)
        ::fchmod(file.handle(), mode_t(permissions));
    if (!write(file)) {
        const QString why = file.errorString();
        file.cancelWriting();
        return std::unexpected(why);
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

std::expected<void, int> Files::writeExclusively(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    if (!target.dir().exists())
        return std::unexpected(ENOENT);
    // Created with 0666 like any new file, so the user's umask and the
    // folder's default ACL decide who may read it.
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
        tempName = QFile::encodeName(target.dir().filePath(QStringLiteral(".%1.%2.part").arg(target.fileName(), suffix)));
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(errno);
    }
    if (fd < 0)
        return std::unexpected(EEXIST);
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tempName.constData());
        return std::unexpected(err ? err : EIO);
    };
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, size_t(left));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += wrote;
        left -= wrote;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return std::unexpected(err ? err : EIO);
    }
    auto moved = exclusiveRename(QFile::decodeName(tempName), path);
    if (!moved)
        ::unlink(tempName.constData());
    return moved;
}

} // namespace os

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
