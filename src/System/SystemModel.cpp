#include "System/SystemModel.h"

#include "OS/ChildProcess.h"
#include "OS/FutureCall.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace {

const QString kDuPath = QStringLiteral("/usr/bin/du");

// A real folder, not a symbolic link to one: walks never follow links, so a
// linked cache's target is never measured or emptied.
bool isRealFolder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode);
}

// The names in a folder (hidden ones included), or nothing when it cannot be
// listed.
std::optional<QStringList> listFolder(const QString& path)
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

// The app's own working folder inside the caches folder: it holds running and
// paused downloads and speech temporaries, so it is never offered.
const QString kOwnCacheFolderName = QStringLiteral("Corvane");

// No symbolic link on the way to the folder, and the folder itself real. The
// home folder as the system gives it is trusted; below it, and on the whole
// path of a folder elsewhere, every component is checked, so a linked
// ~/.cache never leads the cleaner into the user's documents.
bool isUnlinkedFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString home = QDir::cleanPath(os::Paths::home());
    QString walked;
    QString rest = clean;
    if (!home.isEmpty() && home != QLatin1String("/") && clean.startsWith(home + QLatin1Char('/'))) {
        walked = home;
        rest = clean.mid(home.size());
    } else if (clean == home) {
        return isRealFolder(clean);
    }
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return isRealFolder(clean);
    for (const QString& part : parts) {
        walked += QLatin1Char('/') + part;
        if (!isRealFolder(walked))
            return false;
    }
    return true;
}

std::optional<qint64> directorySize(const QString& folder)
{
    if (!QFileInfo::exists(folder))
        return std::nullopt;
    return SystemModel::diskUsage(folder);
}

} // namespace

SystemModel::Locations SystemModel::Locations::standard()
{
    return {os::Paths::caches(), os::Paths::logs()};
}

SystemModel::SystemModel(QObject* parent) : QObject(parent) {}

QString SystemModel::homePath()
{
    return os::Paths::home();
}

QList<CleanableItem> SystemModel::selectedItems() const
{
    QList<CleanableItem> result;
    for (const CleanableItem& item : m_items) {
        if (item.isSelected && !item.isProtected)
            result.append(item);
    }
    return result;
}

qint64 SystemModel::selectedBytes() const
{
    qint64 total = 0;
    for (const CleanableItem& item : selectedItems())
        total += item.sizeBytes;
    return total;
}

void SystemModel::toggleSelection(const QString& id)
{
    for (CleanableItem& item : m_items) {
        if (item.id != id)
            continue;
        if (item.isProtected)
            return;
        item.isSelected = !item.isSelected;
        Q_EMIT itemsChanged();
        return;
    }
}

void SystemModel::setItems(const QList<CleanableItem>& items)
{
    m_items = items;
    Q_EMIT itemsChanged();
}

SystemModel::Locations SystemModel::locations() const
{
    return m_locations ? *m_locations : Locations::standard();
}

void SystemModel::readStorage()
{
    m_storage = m_storageSource ? m_storageSource() : StorageSnapshot::read(homePath());
    Q_EMIT storageChanged();
}

void SystemModel::scan(bool force)
{
    readStorage();
    if (m_isScanning)
        return;
    if (!force && !m_items.isEmpty() && m_lastScanDate
        && m_lastScanDate->secsTo(QDateTime::currentDateTimeUtc()) < rescanAfterSeconds)
        return;
    m_isScanning = true;
    m_cleanResult.reset();
    Q_EMIT stateChanged();
    startScan(false);
}

void SystemModel::startScan(bool quiet)
{
    const Locations where = locations();
    const SizeFunction size = m_size ? m_size : SizeFunction(directorySize);
    os::whenFinished(this, QtConcurrent::run([where, size] { return scanCleanableLocations(where, size); }),
                     [this, quiet](const QList<CleanableItem>& items) {
        m_items = items;
        m_lastScanDate = QDateTime::currentDateTimeUtc();
        Q_EMIT itemsChanged();
        if (!quiet) {
            m_isScanning = false;
            Q_EMIT stateChanged();
        }
    });
}

void SystemModel::cleanSelected()
{
    if (m_isCleaning)
        return;
    const QList<CleanableItem> selection = selectedItems();
    if (selection.isEmpty())
        return;
    m_isCleaning = true;
    Q_EMIT stateChanged();
    os::whenFinished(this, QtConcurrent::run([selection] { return moveContentsToTrash(selection); }),
                     [this](const CleanResult& cleaned) {
        m_cleanResult = cleaned;
        m_isCleaning = false;
        Q_EMIT stateChanged();
        readStorage();
        startScan(true);
    });
}

const QStringList& SystemModel::protectedCachePrefixes()
{
    // Caches that hold sync state, unsent data or credentials of services the
    // desktop relies on; they are shown but never offered. rclone keeps the
    // writes of a mounted remote that are not uploaded yet; the sync clients
    // keep their journals; evolution and akonadi keep offline mail; tracker
    // is the desktop's search index.
    static const QStringList prefixes = {
        QStringLiteral("com.apple.bird"),   QStringLiteral("cloudkit"),
        QStringLiteral("com.apple.cloudkit"), QStringLiteral("com.apple.safari"),
        QStringLiteral("com.apple.homekit"), QStringLiteral("familycircle"),
        QStringLiteral("rclone"),           QStringLiteral("nextcloud"),
        QStringLiteral("owncloud"),         QStringLiteral("dropbox"),
        QStringLiteral("insync"),           QStringLiteral("onedrive"),
        QStringLiteral("evolution"),        QStringLiteral("akonadi"),
        QStringLiteral("tracker"),          QStringLiteral("gnome-online-accounts"),
        QStringLiteral("keyring"),          QStringLiteral("kwallet"),
    };
    return prefixes;
}

bool SystemModel::isProtectedCacheName(const QString& name)
{
    const QString lower = name.toLower();
    return std::any_of(protectedCachePrefixes().begin(), protectedCachePrefixes().end(),
                       [&](const QString& prefix) { return lower.startsWith(prefix); });
}

QString SystemModel::cacheDisplayName(const QString& folderName)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("com.spotify.client"), QStringLiteral("Spotify cache")},
        {QStringLiteral("google"), QStringLiteral("Google apps cache")},
        {QStringLiteral("com.google.chrome"), QStringLiteral("Chrome cache")},
        {QStringLiteral("com.apple.dt.xcode"), QStringLiteral("Xcode cache")},
        {QStringLiteral("pip"), QStringLiteral("pip cache")},
        {QStringLiteral("npm"), QStringLiteral("npm cache")},
        {QStringLiteral("homebrew"), QStringLiteral("Homebrew cache")},
    };
    return names.value(folderName.toLower(), folderName);
}

QList<CleanableItem> SystemModel::scanCleanableLocations(const Locations& locations, const SizeFunction& size)
{
    auto measured = [&](const QString& folder) -> std::optional<qint64> {
        const std::optional<qint64> bytes = size(folder);
        if (!bytes || *bytes < 1)
            return std::nullopt;
        return bytes;
    };

    QList<CleanableItem> items;

    // Application caches: each real subfolder of the caches folder, in name
    // order so that equal sizes keep a stable order.
    struct Candidate {
        QString path;
        QString name;
        qint64 size;
        bool isProtected;
    };
    std::vector<Candidate> candidates;
    if (isUnlinkedFolder(locations.caches)) {
        const QFileInfoList entries = QDir(locations.caches)
                                          .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !isRealFolder(entry.filePath()) || entry.fileName() == kOwnCacheFolderName)
                continue;
            const std::optional<qint64> bytes = measured(entry.filePath());
            if (!bytes)
                continue;
            candidates.push_back({entry.filePath(), entry.fileName(), *bytes, isProtectedCacheName(entry.fileName())});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
    int listed = 0;
    qint64 otherTotal = 0;
    for (const Candidate& c : candidates) {
        if (c.isProtected) {
            items.append({QStringLiteral("cache-") + c.name, cacheDisplayName(c.name),
                          QStringLiteral("protected \u2014 never offered"), c.path, c.size, true, false});
        } else if (listed < maxListedCaches && c.size >= largeItemThreshold) {
            items.append({QStringLiteral("cache-") + c.name, cacheDisplayName(c.name),
                          QStringLiteral("app cache \u2014 re-created as needed"), c.path, c.size, false, true});
            ++listed;
        } else {
            otherTotal += c.size;
        }
    }

    if (isUnlinkedFolder(locations.logs)) {
        if (const std::optional<qint64> bytes = measured(locations.logs)) {
            items.append({QStringLiteral("user-logs"), QStringLiteral("User logs"),
                          QStringLiteral("diagnostic logs \u2014 safe to clear"), locations.logs, *bytes, false,
                          *bytes >= largeItemThreshold});
        }
    }

    if (otherTotal > 0) {
        items.append({QStringLiteral("other-caches"), QStringLiteral("Other app caches (small)"),
                      QStringLiteral("many small folders \u2014 listed individually when they grow"),
                      locations.caches, otherTotal, true, false});
    }
    return items;
}

std::optional<qint64> SystemModel::parseDiskUsage(const QByteArray& output)
{
    const QString text = QString::fromUtf8(output);
    if (text.toUtf8() != output)
        return std::nullopt;
    const QStringList pieces = text.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 blocks = pieces.first().trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return blocks * 1024;
}

std::optional<qint64> SystemModel::diskUsage(const QString& folder)
{
    os::ChildSpec spec;
    spec.program = kDuPath;
    // "--" keeps a folder name that starts with a dash from reading as an option.
    spec.arguments = {QStringLiteral("-skx"), QStringLiteral("--"), folder};
    spec.timeLimitMs = sizeTimeLimitMs;
    spec.deliverLines = false;
    spec.outputBound = 64 * 1024;
    const os::ChildResult result = os::ChildProcess::run(spec);
    if (!result.succeeded())
        return std::nullopt;
    return parseDiskUsage(result.standardOutput);
}

CleanResult SystemModel::moveContentsToTrash(const QList<CleanableItem>& items)
{
    CleanResult result;
    for (const CleanableItem& item : items) {
        if (item.isProtected)
            continue;
        // A folder with a link anywhere on its path, or one that cannot be
        // listed, is not known to be ours to empty: it failed, and nothing
        // counts as freed. The app's own working folder is never emptied.
        const bool ownFolder = QFileInfo(item.path).fileName() == kOwnCacheFolderName
                               && QDir::cleanPath(QFileInfo(item.path).path()) == QDir::cleanPath(os::Paths::caches());
        const std::optional<QStringList> names =
            !ownFolder && isUnlinkedFolder(item.path) ? listFolder(item.path) : std::nullopt;
        if (!names) {
            ++result.failedCount;
            continue;
        }
        bool allMoved = true;
        for (const QString& name : *names) {
            if (!QFile::moveToTrash(item.path + QLatin1Char('/') + name))
                allMoved = false;
        }
        if (allMoved) {
            ++result.cleanedCount;
            result.freedBytes += item.sizeBytes;
        } else {
            ++result.failedCount;
        }
    }
    return result;
}
