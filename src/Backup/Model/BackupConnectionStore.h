#pragma once
#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupStoredRecords.h"

#include <QObject>
#include <QStringList>

#include <vector>

namespace os {
class UserDefaults;
}

// The saved connections, in the order they were added. Reads the user
// defaults once when made; every change writes the whole list.
class BackupConnectionStore : public QObject {
    Q_OBJECT
public:
    explicit BackupConnectionStore(os::UserDefaults& defaults, QObject* parent = nullptr);
    static BackupConnectionStore& shared();

    static inline const QString key = QStringLiteral("qorBackupConnections");

    const std::vector<BackupConnection>& connections() const { return m_connections; }
    std::vector<BackupConnection> connections(const QString& providerID) const;

    // Each change returns whether it reached the defaults file (a failure is
    // written to the backup log as well).
    // Replaces any connection of the same remote and puts this one last.
    bool add(const BackupConnection& connection);
    bool remove(const QString& remoteName);
    // Keeps only connections whose remote is listed; writes only when one is dropped.
    bool prune(const QStringList& keepingRemotes);
    bool save();

    // As BackupJobStore: the window's changes reach the file in the
    // background, and one that does not land is told by writeFailed.
    void setWritesInBackground(bool on) { m_writesInBackground = on; }

Q_SIGNALS:
    void connectionsChanged();
    void writeFailed(const QString& sentence);

private:
    BackupStoredRecords m_record;
    std::vector<BackupConnection> m_connections;
    bool m_writesInBackground = false;
};
