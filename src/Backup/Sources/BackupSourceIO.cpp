#include "Backup/Sources/BackupSourceIO.h"

#include <QThreadPool>

namespace BackupSourceIO {

QThreadPool* pool()
{
    // Deliberately leaked: a pool's destructor waits for its threads.
    static QThreadPool* const instance = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return instance;
}

} // namespace BackupSourceIO
