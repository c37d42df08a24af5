#pragma once
#include <QListView>
#include <QSet>

#include <functional>

// The page list: a click on a row toggles its selection; dragging a row and
// dropping it between two others moves it there (a line marks the gap). File
// drops are left to the parent, which takes PDFs.
class PDFPageListView : public QListView {
    Q_OBJECT
public:
    explicit PDFPageListView(QWidget* parent = nullptr);

    void setOnToggle(std::function<void(int row)> onToggle) { m_onToggle = std::move(onToggle); }
    // Rows and the gap index before the move (0 = before the first row).
    void setOnMove(std::function<void(const QSet<qint64>& rows, qint64 gap)> onMove) { m_onMove = std::move(onMove); }

    // The gap a drop at `pos` (viewport coordinates) lands in.
    qint64 gapAt(const QPoint& pos) const;

    static QString rowsMimeType() { return QStringLiteral("application/x-corvane-pdf-page-rows"); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isOwnDrag(const QMimeData* mime) const;

    std::function<void(int)> m_onToggle;
    std::function<void(const QSet<qint64>&, qint64)> m_onMove;
    QPoint m_pressPos;
    int m_pressRow = -1;
    qint64 m_dropGap = -1;
};
