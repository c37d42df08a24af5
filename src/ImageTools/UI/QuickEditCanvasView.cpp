/*
 * Paints the document's picture at its zoom and turns mouse drags into a new selection or a move
 * of the selected one. The mouse handlers pass widget coordinates to dragChanged, which converts
 * them to canvas pixels and picks drawing or moving on the first step; that mode holds until
 * dragEnded. Drawing writes the selection to the document at each step, while a move only shifts
 * the painted outline and reaches the document on release. refresh has to follow a change of
 * canvas size or zoom, as the widget's size is derived from both.
 */
#include "ImageTools/UI/QuickEditCanvasView.h"

#include "ImageTools/QuickEditDocument.h"
#include "SharedUI/QORTheme.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

QuickEditCanvasView::QuickEditCanvasView(QuickEditDocument& document, QWidget* parent)
    : QWidget(parent), m_document(document)
{
    // The checkerboard is partly transparent, so Qt must still clear the background before each
    // paint; otherwise earlier frames would show through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setCursor(Qt::CrossCursor);
    refresh();
}

PixelPoint QuickEditCanvasView::pixelPoint(QPointF point, double zoom, PixelSize canvas)
{
    // Floor finds the pixel that covers the point: x = 37 at zoom 2.5 gives 14.8, so pixel 14.
    // Zoom must be above zero.
    const qint64 px = qint64(std::floor(point.x() / zoom));
    const qint64 py = qint64(std::floor(point.y() / zoom));
    // The inner max keeps the upper bound at 0 for an empty canvas, since std::clamp is undefined
    // when its upper bound is below its lower one.
    return {std::clamp<qint64>(px, 0, std::max<qint64>(canvas.width - 1, 0)),
            std::clamp<qint64>(py, 0, std::max<qint64>(canvas.height - 1, 0))};
}

void QuickEditCanvasView::refresh()
{
    // Rounded up so that a last fraction of a pixel still has room: 101 pixels at zoom 0.33 make
    // 33.33, so the widget is 34 wide.
    const double zoom = m_document.zoom();
    const QSize display(int(std::ceil(double(m_document.canvas().width()) * zoom)),
                        int(std::ceil(double(m_document.canvas().height()) * zoom)));
    if (size() != display)
        setFixedSize(display);
    setCursor(m_document.isEditing() ? Qt::BusyCursor : Qt::CrossCursor);
    update();
}

void QuickEditCanvasView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect visible = event->rect();
    const double zoom = m_document.zoom();
    const QuickEditCanvas& canvas = m_document.canvas();
    // Keeps the fractional size, unlike the rounded widget size, so that painted pixels line up
    // with those pixelPoint finds.
    const QRectF display(0, 0, double(canvas.width()) * zoom, double(canvas.height()) * zoom);

    // Checkerboard of 10-point squares, whatever the zoom; only what is exposed.
    painter.fillRect(visible, QColor::fromRgbF(1, 1, 1, 0.6f));
    // Squares are counted from the widget's origin, so separate partial repaints join without a
    // seam. An exposed top of 25 starts at row 2, which covers 20 to 29. The loops use <= because
    // QRect's bottom and right are inclusive.
    const QColor gray = QColor::fromRgbF(0.56f, 0.56f, 0.58f, 0.25f);
    for (int i = visible.top() / 10; i * 10 <= visible.bottom(); ++i) {
        for (int j = visible.left() / 10; j * 10 <= visible.right(); ++j) {
            if ((i + j) % 2 == 0)
                painter.fillRect(QRect(j * 10, i * 10, 10, 10), gray);
        }
    }

    // Nearest-neighbour stretch, so zoomed pixels show as sharp squares.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QImage image = canvas.view();
    if (!image.isNull())
        painter.drawImage(display, image);

    if (const auto selection = m_document.clippedSelection()) {
        // During a move the pixels stay where they are and only the outline follows the pointer.
        // The offset is in whole canvas pixels, so 3 pixels at zoom 2 shift it by 6 points.
        const bool moving = m_dragMode == DragMode::moving;
        const double dx = moving ? double(m_moveDX) : 0;
        const double dy = moving ? double(m_moveDY) : 0;
        const QRectF rect((double(selection->x) + dx) * zoom, (double(selection->y) + dy) * zoom,
                          double(selection->width) * zoom, double(selection->height) * zoom);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect, QORTheme::accent().color(0.12));
        painter.setPen(QPen(QORTheme::accent().color(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0.75, 0.75, -0.75, -0.75)); // the line lies inside the edge
    }
}

void QuickEditCanvasView::dragChanged(QPointF start, QPointF current)
{
    const double zoom = m_document.zoom();
    const PixelSize size = m_document.canvas().size();
    // The mode is settled once, from the selection that exists when the drag begins. Drawing
    // replaces that selection, so testing again on later steps could turn a drawing drag into a
    // move.
    if (!m_dragStart) {
        m_dragStart = pixelPoint(start, zoom, size);
        const auto selection = m_document.clippedSelection();
        m_dragMode = selection && selection->contains(m_dragStart->x, m_dragStart->y) ? DragMode::moving
                                                                                       : DragMode::drawing;
    }
    const PixelPoint p = pixelPoint(current, zoom, size);
    const PixelPoint s = *m_dragStart;
    if (m_dragMode == DragMode::drawing) {
        // min and abs let the drag run in any direction: from x = 7 back to x = 3 gives x = 3 and
        // width 4. A press without movement gives width and height 0.
        m_document.setSelection(PixelRect{std::min(p.x, s.x), std::min(p.y, s.y), std::abs(p.x - s.x),
                                          std::abs(p.y - s.y)}
                                    .clipped(size.width, size.height));
    } else {
        // Measured from the start of the drag, not from the last step. Both points are clamped to
        // the canvas, so a start at x = 10 on a canvas 100 wide allows -10 to 89.
        m_moveDX = p.x - s.x;
        m_moveDY = p.y - s.y;
    }
    update();
}

void QuickEditCanvasView::dragEnded()
{
    // A plain click inside the selection has a zero offset and makes no edit. The offsets are used
    // here before they are cleared below.
    if (m_dragMode == DragMode::moving && (m_moveDX != 0 || m_moveDY != 0))
        m_document.moveSelection(m_moveDX, m_moveDY);
    m_dragMode = DragMode::idle;
    // An empty start is what makes the next dragChanged choose its mode afresh.
    m_dragStart.reset();
    m_moveDX = 0;
    m_moveDY = 0;
    update();
}

void QuickEditCanvasView::mousePressEvent(QMouseEvent* event)
{
    // A drag begun while an edit is being made could not be carried out.
    if (event->button() != Qt::LeftButton || m_document.isEditing())
        return QWidget::mousePressEvent(event);
    // A set m_pressAt marks a drag that this widget accepted. The zero-length step that follows
    // fixes the start pixel and the mode at once, before the pointer moves.
    m_pressAt = event->position();
    dragChanged(*m_pressAt, event->position());
}

void QuickEditCanvasView::mouseMoveEvent(QMouseEvent* event)
{
    // After a press that was refused there is no m_pressAt, so the moves that follow it change
    // nothing.
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    dragChanged(*m_pressAt, event->position());
}

void QuickEditCanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // The release point is applied first, so it counts even if no move event reported it.
    dragChanged(*m_pressAt, event->position());
    m_pressAt.reset();
    dragEnded();
}
