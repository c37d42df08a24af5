#pragma once
#include <QString>

#include <memory>

class QLockFile;

// A lock on the saved job list held by a command that changes it from
// outside the window, for the whole command, so two such commands never
// interleave their read and write of the list.
class BackupJobListLock {
public:
    explicit BackupJobListLock(QString path = defaultPath());
    ~BackupJobListLock();
    BackupJobListLock(const BackupJobListLock&) = delete;
    BackupJobListLock& operator=(const BackupJobListLock&) = delete;

    // Takes the lock, waiting up to `timeoutMs` for another holder to finish;
    // false when it stayed held or could not be written. A holder that died
    // leaves no lock behind.
    bool lock(int timeoutMs);
    void unlock();
    bool isLocked() const;

    // Waits up to `timeoutMs` until no other process holds the lock; true
    // when it is free.
    static bool waitUntilFree(int timeoutMs, const QString& path = defaultPath());

    // Beside the window's own lock in the user's lock folder.
    static QString defaultPath();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
