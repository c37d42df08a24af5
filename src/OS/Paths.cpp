#include "OS/Paths.h"

#include "BuildConfig.h"

#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace os {
namespace {

QString envFolder(const char* name, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(name);
    // XDG says relative values are invalid and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(Paths::home() + QLatin1Char('/') + fallbackUnderHome);
}

QString privateFolder(const QString& path)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

QString userDir(QStandardPaths::StandardLocation location, const QString& fallbackName)
{
    const QString path = QStandardPaths::writableLocation(location);
    // QStandardPaths falls back to HOME itself when the user folder is not configured.
    if (path.isEmpty() || QDir::cleanPath(path) == Paths::home())
        return Paths::home() + QLatin1Char('/') + fallbackName;
    return QDir::cleanPath(path);
}

} // namespace

QString Paths::home()
{
    const QString value = qEnvironmentVariable("HOME");
    return value.isEmpty() ? QDir::homePath() : QDir::cleanPath(value);
}

QString Paths::configHome() { return envFolder("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString Paths::dataHome() { return envFolder("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString Paths::stateHome() { return envFolder("XDG_STATE_HOME", QStringLiteral(".local/state")); }
QString Paths::cacheHome() { return envFolder("XDG_CACHE_HOME", QStringLiteral(".cache")); }

QString Paths::applicationSupport() { return dataHome() + QStringLiteral("/Corvane"); }
QString Paths::logs() { return stateHome() + QStringLiteral("/Corvane"); }
QString Paths::caches() { return cacheHome(); }
QString Paths::downloads() { return userDir(QStandardPaths::DownloadLocation, QStringLiteral("Downloads")); }
QString Paths::documents() { return userDir(QStandardPaths::DocumentsLocation, QStringLiteral("Documents")); }
QString Paths::toolsFolder() { return applicationSupport() + QStringLiteral("/bin"); }
QString Paths::defaultsFolder() { return configHome() + QStringLiteral("/Corvane"); }

QString Paths::runtime()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && QFileInfo(xdg).isDir())
        return privateFolder(QDir::cleanPath(xdg) + QStringLiteral("/corvane"));
    return privateFolder(QStringLiteral("/tmp/corvane-%1").arg(::getuid()));
}

QString Paths::temporary() { return runtime(); }

QString Paths::installedExecutable()
{
    return QString::fromUtf8(build::installPrefix) + QStringLiteral("/bin/corvane");
}

QString Paths::bundledToolsFolder()
{
    return QString::fromUtf8(build::installPrefix) + QStringLiteral("/lib/corvane/bin");
}

bool Paths::ensureFolder(const QString& path)
{
    return QDir().mkpath(path);
}

} // namespace os
