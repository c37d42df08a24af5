#include "Tools/ModelsFolder.h"

#include "OS/Files.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ModelsFolder {
namespace {
QString key() { return QString::fromLatin1(keyRootDirectory); }

// The system's reason, or the drive's limit in its own sentence ("The drive is full.").
QString errnoText(int err)
{
    if (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS)
        return os::Files::writeFailure(err).chopped(1);
    return QString::fromLocal8Bit(std::strerror(err));
}

// Copies `source` to `working` in chunks, reporting the bytes copied so far;
// on failure, the reason ("The drive is full").
std::expected<void, QString> copyWithProgress(const QString& source, const QString& working,
                                              const std::function<void(qint64)>& copied)
{
    QFile in(source);
    QFile out(working);
    if (!in.open(QIODevice::ReadOnly))
        return std::unexpected(in.errorString());
    // Unbuffered: a failed write is the system's own, with its errno.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return std::unexpected(out.errorString());
    QByteArray buffer(4 * 1024 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    while (true) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return std::unexpected(in.errorString());
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return std::unexpected(errnoText(errno));
        done += n;
        if (copied)
            copied(done);
    }
    // A full drive may only say so when the data reaches it.
    if (!out.flush())
        return std::unexpected(errnoText(errno));
    if (::fsync(out.handle()) != 0)
        return std::unexpected(errnoText(errno));
    return {};
}

// Moves one file so that its final name only ever holds a complete copy:
// within one volume a plain rename; across volumes a copy to a working name
// that is not a model name, then a rename, then the original's removal. A
// copy whose original cannot be removed is a failure: the file is then in
// both folders.
std::expected<void, QString> moveOneFile(const QString& source, const QString& destination, bool replace,
                                         const std::function<void(qint64)>& copied)
{
    const QByteArray src = QFile::encodeName(source);
    // The exclusive rename returns its error: on a drive without hard links
    // it tries more than one call, so errno may belong to another.
    const auto renameError = [replace](const QString& from, const QString& to) {
        if (replace)
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
        const auto moved = os::Files::exclusiveRename(from, to);
        return moved ? 0 : moved.error();
    };
    const int moveError = renameError(source, destination);
    if (moveError == 0)
        return {};
    if (moveError != EXDEV)
        return std::unexpected(QStringLiteral("Couldn't move “%1”: %2").arg(QFileInfo(source).fileName(),
                                                                            errnoText(moveError)));
    const QString working = QFileInfo(destination).absolutePath() + QStringLiteral("/.qor-move-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".part");
    if (const auto copiedAll = copyWithProgress(source, working, copied); !copiedAll) {
        QFile::remove(working);
        return std::unexpected(QStringLiteral("Couldn't copy “%1” to the new folder: %2")
                                   .arg(QFileInfo(source).fileName(), copiedAll.error()));
    }
    if (const int err = renameError(working, destination); err != 0) {
        QFile::remove(working);
        return std::unexpected(QStringLiteral("Couldn't move “%1”: %2").arg(QFileInfo(source).fileName(),
                                                                            errnoText(err)));
    }
    if (::unlink(src.constData()) != 0) {
        const int err = errno;
        return std::unexpected(QStringLiteral("Copied “%1” to the new folder but couldn't remove it from the old "
                                              "one: %2")
                                   .arg(QFileInfo(source).fileName(), errnoText(err)));
    }
    return {};
}
} // namespace

QString defaultURL()
{
    return os::Paths::applicationSupport() + QStringLiteral("/models");
}

QString current()
{
    const auto stored = os::UserDefaults::standard().string(key());
    if (stored && !stored->isEmpty())
        return *stored;
    return defaultURL();
}

bool isCustom()
{
    return QDir::cleanPath(current()) != QDir::cleanPath(defaultURL());
}

bool setCustom(const std::optional<QString>& folder)
{
    if (!folder)
        return os::UserDefaults::standard().remove(key());
    return os::UserDefaults::standard().set(key(), QDir::cleanPath(*folder));
}

void setCustomInBackground(const std::optional<QString>& folder, QObject* context,
                           std::function<void(bool written)> done)
{
    os::UserDefaults::standard().setWhenWritten(key(), folder ? QVariant(QDir::cleanPath(*folder)) : QVariant(),
                                                 context, std::move(done));
}

std::optional<QString> validate(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("That folder doesn't exist.");
    if (!info.isDir())
        return QStringLiteral("That's a file, not a folder.");
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return QStringLiteral("That folder is read-only.");
    return std::nullopt;
}

std::optional<QString> nearestExistingAncestor(const QString& path)
{
    QString u = os::Files::standardized(path);
    while (true) {
        if (QFileInfo::exists(u))
            return u;
        const QString parent = os::Files::standardized(u + QStringLiteral("/.."));
        if (parent == u)
            return std::nullopt;
        u = parent;
    }
}

bool canWrite(const QString& path)
{
    const auto ancestor = nearestExistingAncestor(path);
    return ancestor && ::access(QFile::encodeName(*ancestor).constData(), W_OK) == 0;
}

bool isSameVolume(const QString& a, const QString& b)
{
    const auto first = nearestExistingAncestor(a);
    const auto second = nearestExistingAncestor(b);
    if (!first || !second)
        return false;
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(*first).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(*second).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

QStringList modelFiles(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    for (const QString& name : names) {
        if (QFileInfo(name).suffix() == QLatin1String("bin") && name != QLatin1String(".bin"))
            files << dir.filePath(name);
    }
    return files;
}

std::expected<int, QString> moveModels(const QString& from, const QString& to, const Progress& progress)
{
    const QStringList files = modelFiles(from);
    if (files.isEmpty())
        return 0;
    if (!QDir().mkpath(to))
        return std::unexpected(QStringLiteral("Couldn't create the folder “%1”.").arg(to));
    const qint64 total = totalSize(files);
    qint64 finished = 0;
    const auto report = [&](qint64 done) {
        if (progress)
            progress(done, total);
    };
    report(0);
    int moved = 0;
    for (const QString& file : files) {
        const qint64 size = QFileInfo(file).size();
        const QString destination = QDir(to).filePath(QFileInfo(file).fileName());
        bool replace = false;
        if (QFileInfo::exists(destination)) {
            // A smaller file of the same name is what an interrupted copy
            // leaves behind; a complete one is left alone.
            if (QFileInfo(destination).size() >= size) {
                finished += size;
                report(finished);
                continue;
            }
            replace = true;
        }
        if (auto result = moveOneFile(file, destination, replace, [&](qint64 copied) { report(finished + copied); });
            !result)
            return std::unexpected(result.error());
        finished += size;
        report(finished);
        ++moved;
    }
    return moved;
}

qint64 totalSize(const QStringList& files)
{
    qint64 total = 0;
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (info.exists())
            total += info.size();
    }
    return total;
}

} // namespace ModelsFolder
