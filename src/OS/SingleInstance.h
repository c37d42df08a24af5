#pragma once
#include <QString>

#include <memory>

class QLockFile;

namespace os {

// The windowed application holds a lock file in the runtime folder while it
// runs; the command line asks whether another process holds it.
class SingleInstance {
public:
    explicit SingleInstance(QString lockPath = defaultLockPath());
    ~SingleInstance();

    // Takes the lock for the life of this object; false when another live
    // process holds it.
    bool acquire();
    bool isHeld() const;

    // True when a live process other than this one holds the lock.
    static bool isHeldByAnotherProcess(const QString& lockPath = defaultLockPath());
    static QString defaultLockPath();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace os
