/*
 * Presents the workspace's page list as rows, reading page data live and keeping a copy of only
 * the page ids. Comparing that copy with the new list tells a rotation from a change of rows or
 * order, and its reverse map leads from a finished thumbnail's id back to its row. A view reading
 * the thumbnail role can start a rendering; arrivals are gathered in a set and announced when a
 * timer fires.
 */
#include "PdfTools/UI/PDFPageListModel.h"

#include "PdfTools/PDFWorkspace.h"

#include <QImage>

PDFPageListModel::PDFPageListModel(PDFWorkspace& workspace, QObject* parent)
    : QAbstractListModel(parent), m_workspace(workspace)
{
    for (const PDFPageItem& item : workspace.pages())
        m_ids.append(item.id);
    for (int row = 0; row < m_ids.size(); ++row)
        m_rowOf.insert(m_ids[row], row);

    // Thumbnails of a long document arrive one by one; repaint at most ten
    // times a second.
    m_thumbnailFlush.setSingleShot(true);
    m_thumbnailFlush.setInterval(100);
    connect(&m_thumbnailFlush, &QTimer::timeout, this, &PDFPageListModel::flushThumbnails);

    connect(&workspace, &PDFWorkspace::pagesChanged, this, &PDFPageListModel::pagesChanged);
    connect(&workspace, &PDFWorkspace::selectionChanged, this, [this] {
        if (!m_ids.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1), {SelectedRole});
    });
    // The timer is started only when idle and never restarted, so a steady stream of arrivals
    // cannot keep putting off the repaint: ids coming 30 and 60 ms after the first go out with it
    // at about 100 ms.
    connect(&workspace, &PDFWorkspace::thumbnailReady, this, [this](const QUuid& id) {
        m_arrivedThumbnails.insert(id);
        if (!m_thumbnailFlush.isActive())
            m_thumbnailFlush.start();
    });
}

int PDFPageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

QVariant PDFPageListModel::data(const QModelIndex& index, int role) const
{
    const auto& pages = m_workspace.pages();
    // The bound is taken from the workspace's own list because that is the one indexed below;
    // m_ids can lag behind it until pagesChanged() has run.
    if (!index.isValid() || index.row() >= pages.size())
        return {};
    const PDFPageItem& item = pages[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QStringLiteral("Page %1").arg(index.row() + 1);
    case PositionRole:
        return index.row();
    case RotationRole:
        return item.rotation;
    case SelectedRole:
        return m_workspace.selection().contains(item.id);
    case ThumbnailRole:
        if (const auto image = m_workspace.thumbnail(item, thumbnailSize()))
            return *image;
        return {};
    default:
        return {};
    }
}

void PDFPageListModel::pagesChanged()
{
    QList<QUuid> ids;
    for (const PDFPageItem& item : m_workspace.pages())
        ids.append(item.id);
    if (ids == m_ids) { // same rows in the same order: a rotation
        if (!m_ids.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1), {RotationRole, ThumbnailRole});
        return;
    }
    beginResetModel();
    m_ids = ids;
    m_rowOf.clear();
    for (int row = 0; row < m_ids.size(); ++row)
        m_rowOf.insert(m_ids[row], row);
    endResetModel();
}

void PDFPageListModel::flushThumbnails()
{
    for (const QUuid& id : std::as_const(m_arrivedThumbnails)) {
        // A page may have been deleted after its thumbnail arrived; its id then has no row and is
        // passed over.
        const auto row = m_rowOf.constFind(id);
        if (row != m_rowOf.constEnd())
            Q_EMIT dataChanged(index(*row), index(*row), {ThumbnailRole});
    }
    m_arrivedThumbnails.clear();
}
