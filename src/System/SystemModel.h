#pragma once
#include "System/CleanableItem.h"
#include "System/StorageSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The state behind the System page: the capacity of the home volume, the
// cleanup list with the user's selection, whether a scan or a cleaning runs,
// and the outcome of the last cleaning. Scans and cleanings run on worker
// threads; every field is written on the GUI thread.
class SystemModel : public QObject {
    Q_OBJECT
public:
    // Where a scan looks. Both follow the XDG variables at the time of the scan.
    struct Locations {
        QString caches; // each direct subfolder is one application cache
        QString logs;   // our own logs folder, emptied as a whole
        static Locations standard();
    };
    // Size of a folder in bytes, or nothing; runs on a worker thread.
    using SizeFunction = std::function<std::optional<qint64>(const QString& folder)>;

    static constexpr qint64 largeItemThreshold = 52428800; // 50 MiB, "at least"
    static constexpr int maxListedCaches = 8;
    static constexpr int sizeTimeLimitMs = 8000;
    static constexpr int rescanAfterSeconds = 300;

    explicit SystemModel(QObject* parent = nullptr);

    const std::optional<StorageSnapshot>& storage() const { return m_storage; }
    const QList<CleanableItem>& items() const { return m_items; }
    bool isScanning() const { return m_isScanning; }
    bool isCleaning() const { return m_isCleaning; }
    const std::optional<CleanResult>& cleanResult() const { return m_cleanResult; }
    std::optional<QDateTime> lastScanDate() const { return m_lastScanDate; }

    // Unprotected items that are ticked, in list order, and their total size.
    QList<CleanableItem> selectedItems() const;
    qint64 selectedBytes() const;

    // The page's tick: flips an unprotected item's selection, matched by id.
    void toggleSelection(const QString& id);
    void setItems(const QList<CleanableItem>& items);

    // Reads the home volume's capacity at once; then scans unless a scan
    // runs or, without force, a non-empty list is less than 300 s old.
    void scan(bool force);
    // Moves the contents of the selected folders to the Trash, then reads the
    // capacity and rescans quietly (the list and the result stay shown).
    void cleanSelected();

    // Where the capacity comes from: the telemetry hub's one reading, so the
    // storage bar agrees with every other free-space figure. Unset, the
    // volume is read here.
    void setStorageSource(std::function<std::optional<StorageSnapshot>()> source)
    {
        m_storageSource = std::move(source);
    }
    // The source has a new reading (it is taken, not asked for again).
    void storageSourceChanged() { readStorage(); }

    // For tests: where to scan and how to measure.
    void setLocations(std::optional<Locations> locations) { m_locations = std::move(locations); }
    void setSizeFunction(SizeFunction size) { m_size = std::move(size); }

    // The cleanup list of the given locations (blocking: worker threads only).
    static QList<CleanableItem> scanCleanableLocations(const Locations& locations, const SizeFunction& size);
    // `du -skx` of a folder, stopped after 8 s; nothing when it cannot start,
    // fails, times out or prints no number. Blocking: worker threads only.
    static std::optional<qint64> diskUsage(const QString& folder);
    // Parses the first tab-separated field of du's output as 1024-byte blocks.
    static std::optional<qint64> parseDiskUsage(const QByteArray& output);
    static bool isProtectedCacheName(const QString& name);
    static QString cacheDisplayName(const QString& folderName);
    static const QStringList& protectedCachePrefixes();
    // Moves each selected, unprotected folder's entries to the Trash.
    // Blocking: worker threads only.
    static CleanResult moveContentsToTrash(const QList<CleanableItem>& items);

    // The path of the home folder whose volume the storage bar shows.
    static QString homePath();

Q_SIGNALS:
    void storageChanged();
    void itemsChanged();
    // isScanning, isCleaning or cleanResult changed.
    void stateChanged();

private:
    void startScan(bool quiet);
    Locations locations() const;
    void readStorage();

    std::optional<StorageSnapshot> m_storage;
    QList<CleanableItem> m_items;
    bool m_isScanning = false;
    bool m_isCleaning = false;
    std::optional<CleanResult> m_cleanResult;
    std::optional<QDateTime> m_lastScanDate;
    std::optional<Locations> m_locations;
    SizeFunction m_size;
    std::function<std::optional<StorageSnapshot>()> m_storageSource;
};
