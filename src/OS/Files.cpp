#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

bool Files::writeAtomically(const QString& path, const QByteArray& bytes, int permissions)
{
    return writeAtomically(
        path, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); }, permissions);
}

bool Files::writeAtomically(const QString& path, const std::function<bool(QIODevice&)>& write, int permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (permissions != 0)
        ::fchmod(file.handle(), mode_t(permissions));
    if (!write(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace os
