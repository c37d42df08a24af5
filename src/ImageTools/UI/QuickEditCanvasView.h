#pragma once
#include "ImageTools/QuickEditCanvas.h"

#include <QWidget>

#include <optional>

class QuickEditDocument;

// The canvas at the document's zoom over a checkerboard, with the selection;
// a press-drag-release draws a new selection, or moves the selected pixels
// when it starts inside the selection.
class QuickEditCanvasView : public QWidget {
    Q_OBJECT
public:
    enum class DragMode { idle, drawing, moving };

    explicit QuickEditCanvasView(QuickEditDocument& document, QWidget* parent = nullptr);

    // The canvas pixel under a point of this widget, clamped to the canvas.
    static PixelPoint pixelPoint(QPointF point, double zoom, PixelSize canvas);

    DragMode dragMode() const { return m_dragMode; }
    PixelPoint moveOffset() const { return {m_moveDX, m_moveDY}; }
    // Follows the document's size and zoom.
    void refresh();

    // The drag steps, in this widget's coordinates (mouse events call them).
    void dragChanged(QPointF start, QPointF current);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QuickEditDocument& m_document;
    DragMode m_dragMode = DragMode::idle;
    std::optional<PixelPoint> m_dragStart;
    qint64 m_moveDX = 0;
    qint64 m_moveDY = 0;
    std::optional<QPointF> m_pressAt;
};
