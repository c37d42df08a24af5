/*
 * Looks for helper programs on disk, in the application's own tools folder and then in the shipped
 * one, whose place a process-wide override can change.
 */
#include "Tools/ManagedToolPaths.h"

#include "OS/Paths.h"

#include <QFileInfo>

#include <unistd.h>

namespace ManagedToolPaths {
namespace {
std::optional<QString>& bundledOverride()
{
    static std::optional<QString> folder;
    return folder;
}
} // namespace

QString appBinFolder()
{
    return os::Paths::toolsFolder();
}

std::optional<QString> bundledBinFolder()
{
    // An override that names no folder gives nothing; the default place is not tried as well.
    const QString folder = bundledOverride().value_or(os::Paths::bundledToolsFolder());
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

std::optional<QString> managedToolURL(const QString& name)
{
    const QString own = appBinFolder() + QLatin1Char('/') + name;
    if (isExecutableFile(own))
        return own;
    if (const auto bundled = bundledBinFolder()) {
        const QString candidate = *bundled + QLatin1Char('/') + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    // The system is asked rather than the mode bits read, so ownership and group count too.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

void setBundledBinFolderOverride(std::optional<QString> folder)
{
    bundledOverride() = std::move(folder);
}

} // namespace ManagedToolPaths
