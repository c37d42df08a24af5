#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Decides before every run whether a job's source may be backed up now. A
// missing or empty source, a leftover folder where a drive used to be
// mounted, or another drive mounted under the same name would otherwise move
// the whole backup into its versions folder or replace it with another
// disk's files.
namespace BackupSourceGuard {

struct Verdict {
    enum class Kind { ready, missing, empty, notMounted, wrongVolume };
    Kind kind = Kind::ready;
    QString root;                 // notMounted, wrongVolume
    QString expected;             // wrongVolume: the expected UUID, upper case
    std::optional<QString> found; // wrongVolume: the UUID read, if any

    static Verdict ready() { return {}; }
    static Verdict missing() { return {Kind::missing, {}, {}, {}}; }
    static Verdict empty() { return {Kind::empty, {}, {}, {}}; }
    static Verdict notMounted(QString root) { return {Kind::notMounted, std::move(root), {}, {}}; }
    static Verdict wrongVolume(QString root, QString expected, std::optional<QString> found)
    {
        return {Kind::wrongVolume, std::move(root), std::move(expected), std::move(found)};
    }
    bool operator==(const Verdict&) const = default;

    // The refusal sentence; nothing for ready.
    std::optional<QString> message(const QString& sourcePath) const;
};

// How the guard asks the system; tests replace them.
struct Lookups {
    std::function<std::optional<quint64>(const QString&)> deviceID;   // device number of a path
    std::function<std::optional<QString>(const QString&)> volumeUUID; // UUID of the drive holding a path
    std::function<std::optional<QString>(const QString&)> mountPoint; // the mount point holding a path
};
Lookups systemLookups();

// Where removable and extra drives are mounted here: /media/$USER,
// /run/media/$USER and /mnt.
QStringList volumesDirectories();

Verdict verdict(const QString& sourcePath, const std::optional<QString>& expectedVolumeID,
                const QStringList& volumesDirectories = BackupSourceGuard::volumesDirectories(),
                const Lookups& lookups = systemLookups());

// The mount point of the drive that holds `path` (a real path): the mount
// holding it, unless that is the root file system or the one holding the
// home folder, which are never a drive that can go missing.
std::optional<QString> driveRoot(const QString& path, const Lookups& lookups = systemLookups());

// The mount point holding `path` in a mountinfo table.
std::optional<QString> mountPoint(const QString& path, const QString& mountinfoPath = QStringLiteral("/proc/self/mountinfo"));

// The first folder below `volumesDirectory` that holds `path`, in the path's
// own case; nothing when the path does not lie below it.
std::optional<QString> volumeRoot(const QString& path, const QString& volumesDirectory);
// The same over several volume folders: the first that gives a root.
std::optional<QString> volumeRoot(const QString& path, const QStringList& volumesDirectories);

// The UUID of the drive that holds the path, upper case: its mount from
// /proc/self/mountinfo, its device's name in /dev/disk/by-uuid, else findmnt.
std::optional<QString> volumeUUID(const QString& path);
// The same from given tables (tests); `useFindmnt` allows the fallback.
std::optional<QString> volumeUUID(const QString& path, const QString& mountinfoPath, const QString& byUuidFolder,
                                  bool useFindmnt);

// What a run started with: the source's real path and the mount that held
// it (its mount point, its id in the mount table and its device). A drive
// pulled or unmounted mid-run leaves its mount point behind, empty or
// holding what was written into it since; a run must not take that for the
// source.
struct SourceIdentity {
    QString realPath;
    QString mountPoint;
    QString mountID;
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const SourceIdentity&) const = default;
};
std::optional<SourceIdentity> sourceIdentity(const QString& sourcePath,
                                             const QString& mountinfoPath = QStringLiteral("/proc/self/mountinfo"));
// Whether the source is still the one a run started with: a folder at the
// same real path, on the same mount of the same device and, when
// `checkEntries`, not emptied. Reads the folder: not for the GUI thread.
bool stillThere(const SourceIdentity& started, const QString& sourcePath, bool checkEntries,
                const QString& mountinfoPath = QStringLiteral("/proc/self/mountinfo"));

// Entries that do not make a folder count as holding anything: file-system
// and desktop bookkeeping that a fresh or foreign drive may carry.
// Names a system or file manager leaves on a drive, which do not make an
// empty source look full (besides a desktop's .Trash-<uid>).
const QStringList& bookkeepingNames();
bool isBookkeepingEntry(const QString& name);

} // namespace BackupSourceGuard
