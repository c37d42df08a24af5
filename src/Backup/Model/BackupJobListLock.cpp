#include "Backup/Model/BackupJobListLock.h"

#include "OS/Paths.h"

#include <QFileInfo>
#include <QLockFile>

BackupJobListLock::BackupJobListLock(QString path)
    : m_path(std::move(path))
{
}

BackupJobListLock::~BackupJobListLock() { unlock(); }

bool BackupJobListLock::lock(int timeoutMs)
{
    if (isLocked())
        return true;
    auto file = std::make_unique<QLockFile>(m_path);
    // Only a holder that is gone frees the lock: a slow command (rclone asking
    // a cloud account) still holds it however long it takes.
    file->setStaleLockTime(0);
    if (!file->tryLock(timeoutMs))
        return false;
    m_lock = std::move(file);
    return true;
}

void BackupJobListLock::unlock()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

bool BackupJobListLock::isLocked() const { return m_lock && m_lock->isLocked(); }

bool BackupJobListLock::waitUntilFree(int timeoutMs, const QString& path)
{
    // A holder keeps its file in place, so with no file the lock is free and
    // the probe (which writes and syncs a file) is spared.
    if (!QFileInfo::exists(path))
        return true;
    BackupJobListLock probe(path);
    return probe.lock(timeoutMs);
}

QString BackupJobListLock::defaultPath() { return os::Paths::locks() + QStringLiteral("/backup-jobs.lock"); }
