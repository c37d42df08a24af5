#pragma once
#include <QListView>

#include <optional>
#include <vector>

// The numbered rows of an activity group, drawn by a delegate: however long
// the list, only the rows on screen are painted, and a changed row repaints
// alone. The view is as tall as its rows (the page scrolls, not the list).
// Row buttons (a remedy, "Retry", the cancel cross) are painted and hit
// tested here; the same actions are in each row's context menu, which the
// keyboard reaches too.
class ActivityRowsView : public QListView {
    Q_OBJECT
public:
    enum class RowAction { fix, retry, cancel };

    // Which buttons a row may draw: an action not offered is never drawn.
    struct Offered {
        bool fix = false;
        bool retry = false;
        bool cancel = false;
    };

    explicit ActivityRowsView(Offered offered, QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where a row's button is, in viewport coordinates; none when the row does not show it.
    std::optional<QRect> actionRect(const QModelIndex& index, RowAction action) const;
    // The actions a row offers now, in the order its buttons are drawn.
    QList<RowAction> actionsOf(const QModelIndex& index) const;
    // The text of a row's button or menu entry.
    static QString actionText(const QModelIndex& index, RowAction action);

Q_SIGNALS:
    void actionTriggered(const QModelIndex& index, ActivityRowsView::RowAction action);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    std::optional<std::pair<QModelIndex, RowAction>> actionAt(const QPoint& viewportPos) const;
    void measure();

    Offered m_offered;
    // Each listed row's height, as last laid out; a row whose height changes
    // lays the list out again.
    std::vector<int> m_heights;
    int m_contentHeight = 0;
    int m_measuredWidth = -1;
};
