#pragma once
#include "Backup/Sources/BackupAccessState.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>

// The access check wrapped around a backup started by hand: while it runs the
// job's card shows it with Cancel; when it ends the caller decides whether to
// start the run. A cancelled check never calls its completion.
class PreRunAccessCheck : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<QFuture<BackupAccessState>()>;
    using Completion = std::function<void(const BackupAccessState&)>;

    using QObject::QObject;

    const QSet<QUuid>& checking() const { return m_checking; }
    void start(const QUuid& jobID, const Probe& probe, Completion completion);
    void cancel(const QUuid& jobID);

Q_SIGNALS:
    void checkingChanged();

private:
    QSet<QUuid> m_checking;
    QHash<QUuid, std::shared_ptr<bool>> m_tasks; // the flag is set when cancelled
};
