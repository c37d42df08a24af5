#pragma once
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace os {

// Typed key-value settings shared by the window and the command line.
//
// The store is a JSON file. Booleans, integers, doubles, strings, arrays and
// dictionaries are stored as plain JSON; data and dates are tagged objects
// ({"$data": base64} and {"$date": seconds since 2001-01-01 UTC}). Every write
// takes a lock file, re-reads the file, changes only its own key and replaces
// the file atomically, so two processes never lose each other's keys. Reads
// pick up changes made by other processes.
//
// Typed getters give nothing when the stored value has another kind.
//
// set() and remove() write before they return. setSoon() and removeSoon()
// return at once and leave the write to a background thread, which takes
// every change made meanwhile in one write: clicks and window moves never
// wait on the lock or the disk.
class UserDefaults {
public:
    explicit UserDefaults(QString filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's own store: <config>/Corvane/defaults.json.
    static UserDefaults& standard();
    // Drops the cached standard store, so it follows changed XDG variables.
    static void resetStandard();
    // A named suite under <config>/Corvane/suites/; nothing when the name
    // cannot name a suite (empty, a path, or the application's own identifier).
    static std::unique_ptr<UserDefaults> suite(const QString& name);
    static QString standardFilePath();

    QString filePath() const { return m_path; }

    std::optional<QVariant> object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).has_value(); }
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    QStringList keys() const;

    // The file was there but could not be read (cut off, not JSON): its
    // values read as absent, a copy of it is kept beside it before anything
    // is written over it, and this gives that copy's path (empty when no
    // copy could be made; then nothing is written over the file). Once
    // found, it stays told for the life of this object.
    std::optional<QString> unreadableFileCopy() const;

    // Stores a value: bool, integer, double, QString, QByteArray, QDateTime,
    // QStringList/QVariantList or QVariantMap (nested freely). An invalid
    // QVariant removes the key. Returns false when the file could not be written.
    bool set(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // Called on the GUI thread once a write has landed or failed; skipped
    // when its context object is gone by then.
    using WriteDone = std::function<void(bool written)>;
    // The value is read back at once in this process; the file follows on a
    // background thread, with other changes made meanwhile. A write that
    // fails keeps its values in memory and is tried again with the next one.
    void setSoon(const QString& key, const QVariant& value, QObject* context = nullptr, WriteDone done = {});
    void removeSoon(const QString& key, QObject* context = nullptr, WriteDone done = {});
    // Also written on the background thread, but the value reads back only
    // once the file holds it, and a write that fails leaves the old one:
    // for a choice that must not seem made before it is kept. An invalid
    // QVariant removes the key.
    void setWhenWritten(const QString& key, const QVariant& value, QObject* context, WriteDone done);
    // Blocks until no background write is left; false when the file misses
    // a change because its write failed.
    bool waitForPendingWrites();

private:
    using Changes = QHash<QString, std::optional<QVariant>>;
    struct Waiter {
        QPointer<QObject> context;
        WriteDone done;
        bool bound = false; // had a context, so is skipped once it is gone
    };

    bool reloadIfChanged() const;
    std::optional<std::optional<QVariant>> unsavedValue(const QString& key) const;
    bool update(const QString& key, const std::optional<QVariant>& value);
    bool writeChanges(const Changes& changes);
    void schedule(const QString& key, const std::optional<QVariant>& value, QObject* context, WriteDone done);
    void flushPending();
    static void tell(std::shared_ptr<std::vector<Waiter>> waiters, bool written);

    QString m_path;
    mutable QMutex m_mutex;
    mutable QVariantMap m_values;
    mutable quint64 m_inode = 0;
    mutable qint64 m_mtimeNs = -1;
    mutable qint64 m_size = -1;
    mutable std::optional<QString> m_unreadableCopy;

    // Held for the whole of a file write, so writes land in the order taken.
    QMutex m_writeMutex;
    // Below, under m_mutex: changes waiting for the writer, the ones it is
    // writing now, and who wants to hear how they went.
    Changes m_pending;
    Changes m_writing;
    std::vector<Waiter> m_waiters;
    bool m_flushQueued = false;
    int m_flushesRunning = 0;
    bool m_lastFlushFailed = false;
    QWaitCondition m_flushed;
};

} // namespace os
