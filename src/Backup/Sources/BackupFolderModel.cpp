#include "Backup/Sources/BackupFolderModel.h"

#include "Backup/Sources/BackupScan.h"
#include "Backup/Sources/BackupSourceIO.h"

BackupFolderModel::BackupFolderModel(const QString& sourcePath, const QStringList& rules, QObject* parent)
    : QObject(parent), m_root(sourcePath), m_rules(rules)
{
}

void BackupFolderModel::setLimits(int listingMilliseconds, int sizingMilliseconds)
{
    m_listingLimit = listingMilliseconds;
    m_sizingLimit = sizingMilliseconds;
}

void BackupFolderModel::loadChildren(const QString& path)
{
    if (m_children.contains(path))
        return;
    BackupSourceIO::run(
        this, m_listingLimit, [root = m_root, path] { return BackupFolderNode::children(root, path); },
        [this, path](std::optional<QList<BackupFolderNode>> nodes) {
            // A listing that never answered shows no subfolders, like one that failed.
            m_children.insert(path, nodes.value_or(QList<BackupFolderNode>()));
            Q_EMIT childrenChanged(path);
            for (const BackupFolderNode& node : m_children.value(path))
                startSizing(node.path);
        });
}

void BackupFolderModel::startSizing(const QString& path)
{
    if (m_sizes.contains(path) || m_sizeTasks.contains(path) || m_sizeQueue.contains(path))
        return;
    m_sizing.insert(path);
    m_sizeQueue.append(path);
    Q_EMIT sizingChanged();
    startQueuedSizing();
}

void BackupFolderModel::startQueuedSizing()
{
    // A few walks at a time: a folder with many subfolders must not fill the
    // pool with walks that each take minutes.
    while (m_sizeTasks.size() < kSizingAtOnce && !m_sizeQueue.isEmpty())
        runSizing(m_sizeQueue.takeFirst());
}

void BackupFolderModel::runSizing(const QString& path)
{
    m_sizeTasks.insert(path);
    BackupSourceIO::run(
        this, m_sizingLimit, [root = m_root, rules = m_rules, path] { return folderSize(root, rules, path); },
        [this, path](std::optional<qint64> size) {
            if (size) {
                m_sizes.insert(path, *size);
                Q_EMIT sizeChanged(path);
            }
            m_sizing.remove(path);
            m_sizeTasks.remove(path);
            Q_EMIT sizingChanged();
            startQueuedSizing();
        },
        BackupSourceIO::Priority::utility, BackupSourceIO::Lane::walk);
}

void BackupFolderModel::cancelSizing()
{
    // The walks do not look at cancellation; only the bookkeeping goes, and
    // walks not yet started never start.
    for (const QString& path : std::as_const(m_sizeQueue))
        m_sizing.remove(path);
    m_sizeQueue.clear();
    m_sizeTasks.clear();
}

qint64 BackupFolderModel::folderSize(const QString& root, const QStringList& rules, const QString& relativePath)
{
    return BackupScan::measure(BackupFolderNode::absolutePath(root, relativePath), {}, rules).includedBytes;
}
