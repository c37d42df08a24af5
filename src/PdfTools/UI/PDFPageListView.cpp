/*
 * Replaces the list view's own clicking and dragging with a single gesture: a press remembers its
 * row, then either a release on that row toggles it or a long enough move starts a drag carrying
 * the row number. While such a drag is over the list, the gap under the pointer is kept and
 * painted as a line, and the drop hands row and gap to the move callback. The view changes no page
 * data itself; that is left to the two callbacks.
 */
#include "PdfTools/UI/PDFPageListView.h"

#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

PDFPageListView::PDFPageListView(QWidget* parent) : QListView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(false); // rows are dragged by our own gesture below
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setMouseTracking(false);
    setSpacing(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    qorStyleScrollBar(verticalScrollBar());
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this,
            [this] { qorStyleScrollBar(verticalScrollBar()); });
}

bool PDFPageListView::isOwnDrag(const QMimeData* mime) const
{
    return mime && mime->hasFormat(rowsMimeType());
}

// The upper half of a row means the gap before it, the lower half the gap after it, and space
// outside the rows the end of the list. For row 2 covering y 100 to 159 the centre is 129, so y
// 120 gives 2 and y 140 gives 3.
qint64 PDFPageListView::gapAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return model() ? model()->rowCount() : 0;
    const QRect rect = visualRect(index);
    return index.row() + (pos.y() > rect.center().y() ? 1 : 0);
}

void PDFPageListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    m_pressPos = event->position().toPoint();
    const QModelIndex index = indexAt(m_pressPos);
    // A press on empty space stores -1, which can lead to neither a drag nor a toggle.
    m_pressRow = index.isValid() ? index.row() : -1;
    event->accept();
}

void PDFPageListView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressRow < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    const int row = m_pressRow;
    // Cleared before exec(), which does not return until the drag is over, so that the same press
    // cannot also toggle the row or start a second drag.
    m_pressRow = -1;
    auto* mime = new QMimeData;
    mime->setData(rowsMimeType(), QByteArray::number(row));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const QRect rect = visualRect(model()->index(row, 0));
    QPixmap preview = viewport()->grab(rect);
    if (!preview.isNull()) {
        drag->setPixmap(preview);
        // The preview hangs from the pointer at the spot where the row was grabbed: a press at y
        // 130 on a row whose top is 100 gives an offset of 30.
        drag->setHotSpot(m_pressPos - rect.topLeft());
    }
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void PDFPageListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressRow >= 0) {
        // Press and release must hit the same row, so sliding onto a neighbour before letting go
        // toggles nothing.
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && index.row() == m_pressRow && m_onToggle)
            m_onToggle(m_pressRow);
    }
    m_pressRow = -1;
    event->accept();
}

void PDFPageListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isOwnDrag(event->mimeData())) {
        event->ignore(); // files: the pages box takes them
        return;
    }
    event->acceptProposedAction();
}

void PDFPageListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!isOwnDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    QListView::dragMoveEvent(event); // scrolls near the edges
    m_dropGap = gapAt(event->position().toPoint());
    // Set after the base class call, which may refuse the move by its own rules.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    viewport()->update();
}

void PDFPageListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dropGap = -1;
    viewport()->update();
    QListView::dragLeaveEvent(event);
}

void PDFPageListView::dropEvent(QDropEvent* event)
{
    if (!isOwnDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    bool ok = false;
    const qint64 row = event->mimeData()->data(rowsMimeType()).toLongLong(&ok);
    // The gap counts rows as they stand before the move: dropping row 1 on the lower half of row 3
    // passes 1 and 4.
    const qint64 gap = gapAt(event->position().toPoint());
    m_dropGap = -1;
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    if (ok && m_onMove)
        m_onMove({row}, gap);
}

void PDFPageListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (m_dropGap < 0 || !model())
        return;
    // With five rows, gap 2 is drawn at the top of row 2, while gap 5 has no row below it and uses
    // the bottom of row 4. An empty list uses y 1 so the two-pixel line is not cut off by the top
    // edge.
    const int rows = model()->rowCount();
    int y = 0;
    if (rows == 0)
        y = 1;
    else if (m_dropGap < rows)
        y = visualRect(model()->index(int(m_dropGap), 0)).top();
    else
        y = visualRect(model()->index(rows - 1, 0)).bottom();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QORTheme::accent().color(), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, y), QPointF(viewport()->width() - 6, y));
}
