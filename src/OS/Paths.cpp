#include "OS/Paths.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <optional>

#include <cerrno>

#include <pwd.h>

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

// True when `path` is a real folder (not a link), owned by us, mode 0700,
// tightening the mode of our own folder when it is looser.
bool isOurPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 07777) == 0700)
        return true;
    if (::chmod(path.constData(), 0700) != 0 || ::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// A fresh folder only we can enter, made once per process when the usual
// one can't be trusted (someone else made it first, or it is a link).
QString freshPrivateFolder()
{
    static QMutex mutex;
    static QString made;
    const QMutexLocker lock(&mutex);
    if (!made.isEmpty() && isOurPrivateFolder(QFile::encodeName(made)))
        return made;
    QByteArray pattern = "/tmp/corvane-" + QByteArray::number(::geteuid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    made = QFile::decodeName(pattern);
    return made;
}

// `path` when it is (or can be made as) our own private folder; otherwise a
// fresh one, so temporary files, tool downloads and locks never land in a
// folder another user controls.
QString privateFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return freshPrivateFolder();
    if (isOurPrivateFolder(encoded))
        return path;
    qWarning("The folder %s is not a private folder of this user; using a new one.", encoded.constData());
    return freshPrivateFolder();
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
    return privateFolder(QStringLiteral("/tmp/corvane-%1").arg(::geteuid()));
}

QString Paths::temporary() { return runtime(); }

namespace {

// A folder at a fixed place that other processes of this user must find too,
// so a fresh random one would split them; made 0700 and used only when it is
// ours.
std::optional<QString> sharedPrivateFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isOurPrivateFolder(encoded))
        return std::nullopt;
    return path;
}

bool isOurFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

std::optional<QString> Paths::locksForTests()
{
#ifdef CORVANE_TEST_HOOKS
    // Test builds only: tests run many programs in parallel under one user,
    // each with its own lock folder.
    if (const QString forTest = qEnvironmentVariable("CORVANE_TEST_LOCK_FOLDER");
        !forTest.isEmpty() && QDir::isAbsolutePath(forTest)) {
        if (const auto folder = sharedPrivateFolder(QDir::cleanPath(forTest)))
            return *folder;
    }
#endif
    return std::nullopt;
}

QString Paths::locks()
{
    if (const auto forTests = locksForTests())
        return *forTests;
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray session = "/run/user/" + uid;
    if (isOurFolder(session)) {
        if (const auto folder = sharedPrivateFolder(QFile::decodeName(session) + QStringLiteral("/corvane")))
            return *folder;
    }
    if (const auto folder = sharedPrivateFolder(QStringLiteral("/tmp/corvane-") + QString::fromLatin1(uid)))
        return *folder;
    // Someone else took the name in /tmp: the home folder the system records
    // for this user (not $HOME) is still one place every session finds.
    QString home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        home = QFile::decodeName(entry->pw_dir);
    if (home.isEmpty())
        home = QDir::homePath();
    const QString fallback = home + QStringLiteral("/.cache/corvane-locks");
    QDir().mkpath(home + QStringLiteral("/.cache"));
    qWarning("The folder /tmp/corvane-%s is not a private folder of this user; keeping locks in %s.", uid.constData(),
             qPrintable(fallback));
    return sharedPrivateFolder(fallback).value_or(fallback);
}

QString Paths::installedExecutable()
{
    return QString::fromUtf8(build::installPrefix) + QStringLiteral("/bin/corvane");
}

std::optional<QString> Paths::installedProgram()
{
    const QString running = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return installedProgram(running, home(), installedExecutable());
}

std::optional<QString> Paths::installedProgram(const QString& running, const QString& home, const QString& installed)
{
    auto isExecutableFile = [](const QString& path) {
        const QFileInfo info(path);
        return !path.isEmpty() && info.isFile() && info.isExecutable();
    };
    if (!running.isEmpty()) {
        const QFileInfo info(running);
        const QString folder = info.absolutePath();
        const QStringList installFolders = {QFileInfo(installed).absolutePath(), QStringLiteral("/usr/bin"),
                                            QStringLiteral("/usr/local/bin"), home + QStringLiteral("/.local/bin")};
        // `cmake --install --prefix P` puts the desktop entry beside the
        // program, which marks any prefix as an installation.
        const QString entryBeside = folder + QStringLiteral("/../share/applications/")
                                    + QString::fromUtf8(build::bundleIdentifier) + QStringLiteral(".desktop");
        const bool installedHere = installFolders.contains(folder)
                                   || (QFileInfo(folder).fileName() == QLatin1String("bin")
                                       && QFileInfo(entryBeside).isFile());
        if (info.fileName() == QLatin1String("corvane") && installedHere && isExecutableFile(running))
            return info.absoluteFilePath();
    }
    if (isExecutableFile(installed))
        return installed;
    return std::nullopt;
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
