#pragma once
#include "Backup/Sources/BackupFolderNode.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

// The folder picker's tree: each folder listed once, when first opened, and
// every listed folder measured in the background with the job's skip rules,
// so its size is what a backup of it would upload.
class BackupFolderModel : public QObject {
    Q_OBJECT
public:
    BackupFolderModel(const QString& sourcePath, const QStringList& rules, QObject* parent = nullptr);

    const QHash<QString, QList<BackupFolderNode>>& children() const { return m_children; }
    const QHash<QString, qint64>& sizes() const { return m_sizes; }
    const QSet<QString>& sizing() const { return m_sizing; }
    const QString& root() const { return m_root; }
    const QStringList& rules() const { return m_rules; }

    // Lists the folder's subfolders unless listed already, then measures each.
    void loadChildren(const QString& path);
    // Measures the folder unless measured or being measured.
    void startSizing(const QString& path);
    // Forgets the measurements under way; walks already running still report.
    void cancelSizing();

    // The bytes a backup of the folder would upload. Slow: never on the GUI thread.
    static qint64 folderSize(const QString& root, const QStringList& rules, const QString& relativePath);

    // Limits for one listing and one measurement (a dead mount never answers).
    void setLimits(int listingMilliseconds, int sizingMilliseconds);

    // How many folders are measured at once; the rest wait in order.
    static constexpr int kSizingAtOnce = 4;

Q_SIGNALS:
    void childrenChanged(const QString& path);
    void sizeChanged(const QString& path);
    void sizingChanged();

private:
    void startQueuedSizing();
    void runSizing(const QString& path);

    QString m_root;
    QStringList m_rules;
    QHash<QString, QList<BackupFolderNode>> m_children;
    QHash<QString, qint64> m_sizes;
    QSet<QString> m_sizing;
    QSet<QString> m_sizeTasks;
    QStringList m_sizeQueue;
    int m_listingLimit = 20'000;
    int m_sizingLimit = 600'000;
};
