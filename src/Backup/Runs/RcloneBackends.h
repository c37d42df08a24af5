#pragma once
#include "Backup/Model/BackupProvider.h"

#include <QFutureWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Which storage backends the installed rclone was built with. A provider
// whose backend it lacks (an older or trimmed build) can't be connected, so
// the provider list leaves it out and says why. Asked once, off the GUI
// thread; until the answer is in, every provider is offered.
class RcloneBackends : public QObject {
    Q_OBJECT
public:
    static RcloneBackends& shared();

    // The backend names; nothing while unknown (not asked yet, rclone
    // missing, or its list unreadable).
    std::optional<QSet<QString>> backends() const { return m_backends; }
    // Starts the one look-up when it hasn't run; `changed` follows.
    void ensureLoaded();

    // The names in `rclone help backends` output.
    static QSet<QString> parse(const QByteArray& output);
    // Runs the given rclone; blocks (call it off the GUI thread).
    static std::optional<QSet<QString>> query(const QString& rclone);

    // True when the provider can be offered with these backends.
    static bool supports(const BackupProvider& provider, const std::optional<QSet<QString>>& backends);
    // The sentence under the provider list naming what the installed rclone
    // can't connect; empty when nothing is missing.
    static QString unavailableSentence(const QStringList& providerNames);

Q_SIGNALS:
    void changed();

private:
    std::optional<QSet<QString>> m_backends;
    QFutureWatcher<std::optional<QSet<QString>>>* m_watcher = nullptr;
};
