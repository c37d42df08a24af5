/*
 * Draws a list of numbered download items, one line each with a message under failed ones, and
 * turns clicks, hovers and menu choices on its small text buttons into actionTriggered signals.
 * The buttons are not widgets: layoutActivityRow() works out their rectangles from the row's
 * values, and painting, hit testing, the context menu and tooltips call it again, so they agree on
 * what is where. The view does not scroll. measure() adds up the row heights and fixes the
 * widget's height to the sum, and runs again when rows are inserted, the model is reset, a message
 * changes a row's height or the width changes.
 */
#include "ActivityRowsView.h"

#include "Downloads/Activity/ActivityEntriesModel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {
using ActivityRowKind = ActivityEntry::State::Kind;

// Pads to two digits: 7 becomes "07", while 123 keeps its three. The layout measures this same
// text, so a longer number moves the title right instead of running into it.
QString activityRowNumber(int number) { return QString::asprintf("%02d", number); }
using ActivityRoles = ActivityEntriesModel;

constexpr int kActivitySymbolFrame = 16;
constexpr int kActivitySymbolSize = 14;
constexpr int kActivityBarWidth = 110;
constexpr int kActivityGap = 8;
// Blank space at the bottom of each row. It is part of the row's height, so the view itself needs
// no spacing between items.
constexpr int kActivityRowSpacing = 3;
constexpr int kActivityMessageIndent = 16; // 50 points from the card's edge, with the list's own 34
constexpr int kActivityMessageLines = 4;
constexpr int kActivityCrossSize = 14;

struct ActivityRowFonts {
    QFont number;
    QFont title;
    QFont titleRunning;
    QFont detail;
    QFont small;
    int line = 0; // the height of a row's line
};

// The fonts are built on the first call, since QFont needs the application object to exist, and
// then kept for the rest of the run. Measuring and painting share them; a text measured in one
// font and drawn in another would no longer fit its rectangle.
const ActivityRowFonts& activityRowFonts()
{
    static const ActivityRowFonts fonts = [] {
        ActivityRowFonts f;
        f.number = QORType::textStyle(QORTextStyle::caption);
        f.number.setFamily(QORType::metric().family());
        f.title = QORType::textStyle(QORTextStyle::caption);
        f.titleRunning = QORType::textStyle(QORTextStyle::caption, QFont::Medium);
        f.detail = QORType::textStyle(QORTextStyle::caption2);
        f.detail.setFamily(QORType::metric().family());
        f.small = QORType::textStyle(QORTextStyle::caption2);
        // The line is at least as high as the symbol's frame, so small fonts cannot squeeze the
        // symbol.
        f.line = std::max({kActivitySymbolFrame, QFontMetrics(f.title).height(), QFontMetrics(f.number).height()});
        return f;
    }();
    return fonts;
}

int activityLineHeight() { return activityRowFonts().line; }

// A failed row's message under its line, wrapped to the width and cut at four lines.
QRect activityMessageBounds(const QString& message, int width)
{
    // An empty rectangle tells the callers there is no message, so they add neither its height nor
    // the gap above it.
    if (message.isEmpty())
        return {};
    const QFontMetrics fm(activityRowFonts().small);
    // A row 600 wide gives the text 584. The floor of 40 keeps the wrapping width positive while
    // the view is very narrow or not laid out yet.
    const int textWidth = std::max(40, width - kActivityMessageIndent);
    // The huge height lets the text wrap freely, so the result is the height it really needs. A
    // message of six lines is then cut to four line spacings, and one of two lines keeps its own
    // height.
    const QRect needed = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, message);
    return QRect(kActivityMessageIndent, 0, textWidth, std::min(needed.height(), fm.lineSpacing() * kActivityMessageLines));
}

// Used by both the delegate's sizeHint() and measure(): the widget's fixed height is right only
// while the two agree. With a line of 16 and a message 28 high, a row takes 16 + 1 + 28 + 3 = 48;
// without a message it takes 19. Callers pass an empty message for a row that has not failed.
int activityRowHeight(const QString& message, int width)
{
    const QRect bounds = activityMessageBounds(message, width);
    return activityLineHeight() + (bounds.isEmpty() ? 0 : 1 + bounds.height()) + kActivityRowSpacing;
}

// Where each part of one row goes, right to left from the buttons.
struct ActivityRowParts {
    QRect symbol;
    QRect number;
    QRect title;
    std::optional<QRect> bar;
    QRect detail;
    std::optional<QRect> fix;
    std::optional<QRect> retry;
    std::optional<QRect> cancel;
    // Empty unless the row has failed and has a message.
    QRect message;
};

// The model's values for one row, read once so that the layout works without the model. The
// percentage is left out, because it changes how far the bar is filled but not where anything
// goes.
struct ActivityRowValues {
    ActivityRowKind kind = ActivityRowKind::waiting;
    int number = 0;
    QString title;
    QString detail;
    QString message;
    QString fixTitle;
};

ActivityRowValues activityRowValues(const QModelIndex& index)
{
    ActivityRowValues v;
    v.kind = ActivityRowKind(index.data(ActivityRoles::StateRole).toInt());
    v.number = index.data(ActivityRoles::NumberRole).toInt();
    v.title = index.data(Qt::DisplayRole).toString();
    v.detail = index.data(ActivityRoles::DetailRole).toString();
    v.message = index.data(ActivityRoles::MessageRole).toString();
    v.fixTitle = index.data(ActivityRoles::FixTitleRole).toString();
    return v;
}

// The one place that decides which buttons a row has: its state and values must call for the
// button, and the owner must offer it. The result is in the coordinates of the rectangle passed
// in, so callers that compare it with mouse positions pass the row's visualRect().
ActivityRowParts layoutActivityRow(const QRect& rect, const ActivityRowValues& v, const ActivityRowsView::Offered& offered)
{
    const ActivityRowFonts& f = activityRowFonts();
    const QFontMetrics small(f.small);
    const int line = activityLineHeight();
    const QRect lineRect(rect.left(), rect.top(), rect.width(), line);
    ActivityRowParts parts;
    // QRect::right() is the last point inside the rectangle; one more makes it an exclusive edge,
    // so widths can be subtracted from it directly.
    int right = lineRect.right() + 1;
    // Cuts the next part off the right end and leaves a gap before it. For a running row 600 wide
    // at 0 with a cancel button, no fix and a detail 40 wide: cancel starts at 586, detail at 538,
    // the bar at 420, and the title must end before 404. The order of the calls is therefore the
    // order on screen, from the right.
    const auto takeRight = [&](int width) {
        const QRect r(right - width, lineRect.top(), width, line);
        right -= width + kActivityGap;
        return r;
    };
    // Retry and cancel belong to different states, so a row has at most one of them. Done and
    // cancelled rows get neither.
    if (v.kind == ActivityRowKind::failed && offered.retry)
        parts.retry = takeRight(small.horizontalAdvance(QStringLiteral("Retry")) + 2);
    else if ((v.kind == ActivityRowKind::waiting || v.kind == ActivityRowKind::running || v.kind == ActivityRowKind::paused) && offered.cancel)
        parts.cancel = takeRight(kActivityCrossSize);
    // This depends on the model giving a title, not on the row's state.
    if (!v.fixTitle.isEmpty() && offered.fix)
        parts.fix = takeRight(small.horizontalAdvance(v.fixTitle) + 2);
    parts.detail = takeRight(QFontMetrics(f.detail).horizontalAdvance(v.detail) + 2);
    if (v.kind == ActivityRowKind::running)
        parts.bar = takeRight(kActivityBarWidth);
    right -= kActivityGap; // free space of at least 8 before the buttons

    int left = lineRect.left();
    parts.symbol = QRect(left, lineRect.top(), kActivitySymbolFrame, line);
    left += kActivitySymbolFrame + kActivityGap;
    const int numberWidth = QFontMetrics(f.number).horizontalAdvance(activityRowNumber(v.number)) + 2;
    parts.number = QRect(left, lineRect.top(), numberWidth, line);
    left += numberWidth + kActivityGap;
    // The title takes what is left between the two sides. When nothing is left its width is 0, not
    // negative.
    parts.title = QRect(left, lineRect.top(), std::max(0, right - left), line);

    const QRect message = activityMessageBounds(v.kind == ActivityRowKind::failed ? v.message : QString(), rect.width());
    // bottom() is the line's last point, so adding 2 leaves one free point below the line. This is
    // the 1 that activityRowHeight() counts.
    if (!message.isEmpty())
        parts.message = message.translated(rect.left(), lineRect.bottom() + 2);
    return parts;
}

class ActivityRowDelegate : public QStyledItemDelegate {
public:
    ActivityRowDelegate(ActivityRowsView::Offered offered, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_offered(offered)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The same rule as in measure(): the message counts only for a failed row, even if the
        // model still gives one in another state.
        const QString message = ActivityRowKind(index.data(ActivityRoles::StateRole).toInt()) == ActivityRowKind::failed
            ? index.data(ActivityRoles::MessageRole).toString()
            : QString();
        return {option.rect.width(), activityRowHeight(message, option.rect.width())};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ActivityRowValues v = activityRowValues(index);
        const ActivityRowParts parts = layoutActivityRow(option.rect, v, m_offered);
        const ActivityRowFonts& f = activityRowFonts();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The view allows no selection, but it still has a current row, which contextMenuEvent()
        // uses when the menu is opened from the keyboard. The highlight leaves out the last two
        // points of the row's spacing, so it does not touch the next row.
        if (option.state & QStyle::State_HasFocus) {
            // Where the keyboard is, for the context menu's key.
            painter->setPen(Qt::NoPen);
            painter->setBrush(QORTheme::accent().color(0.12));
            painter->drawRoundedRect(QRectF(option.rect.adjusted(-4, 0, 4, -kActivityRowSpacing + 1)), 4, 4);
        }

        // State symbol.
        QString symbol;
        QColor tint = QORTheme::textSecondary().color();
        switch (v.kind) {
        case ActivityRowKind::waiting: symbol = QStringLiteral("clock"); break;
        case ActivityRowKind::running:
            symbol = QStringLiteral("arrow.down.circle.fill");
            tint = QORTheme::accent().color();
            break;
        case ActivityRowKind::paused: symbol = QStringLiteral("pause.circle"); break;
        case ActivityRowKind::done:
            symbol = QStringLiteral("checkmark.circle.fill");
            tint = QORTheme::successTint().color();
            break;
        case ActivityRowKind::failed:
        case ActivityRowKind::cancelled:
            symbol = QStringLiteral("xmark.circle.fill");
            tint = QORTheme::dangerTint().color();
            break;
        }
        const QRectF symbolRect(parts.symbol.center().x() - kActivitySymbolSize / 2.0 + 0.5,
                                parts.symbol.center().y() - kActivitySymbolSize / 2.0 + 0.5, kActivitySymbolSize, kActivitySymbolSize);
        QORSymbol::paint(*painter, symbolRect, symbol, tint);

        const auto text = [painter](const QRect& r, const QFont& font, const QColor& color, const QString& s,
                                    int flags = Qt::AlignLeft | Qt::AlignVCenter) {
            painter->setFont(font);
            painter->setPen(color);
            painter->drawText(r, flags | Qt::TextSingleLine, s);
        };
        const QColor secondary = QORTheme::textSecondary().color();
        text(parts.number, f.number, secondary, activityRowNumber(v.number));
        const QFont& titleFont = v.kind == ActivityRowKind::running ? f.titleRunning : f.title;
        // Cut in the middle, so that both the start and the end of a long title stay readable. It
        // is measured in the font it is drawn in, as the running row's is heavier.
        text(parts.title, titleFont, v.kind == ActivityRowKind::waiting ? secondary : QORTheme::textPrimary().color(),
             QFontMetrics(titleFont).elidedText(v.title, Qt::ElideMiddle, parts.title.width()));

        if (parts.bar) {
            // The clamp keeps a percentage outside 0 to 100 from drawing a bar beyond its track.
            const double value = std::clamp(index.data(ActivityRoles::PercentRole).toDouble() / 100.0, 0.0, 1.0);
            const QRectF track(parts.bar->left(), parts.bar->center().y() - 1.5, parts.bar->width(), 4);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QORTheme::textSecondary().color(0.18));
            painter->drawRoundedRect(track, 2, 2);
            if (value > 0) {
                QRectF bar = track;
                // The filled part is never shorter than it is high, so its round ends keep their
                // shape: 1% of 110 would be 1.1 wide and is drawn as 4, while 50% is drawn as 55.
                // At 0 only the track shows.
                bar.setWidth(std::max(track.height(), track.width() * value));
                painter->setBrush(QORTheme::accent().color());
                painter->drawRoundedRect(bar, 2, 2);
            }
        }

        QColor detailColor = secondary;
        if (v.kind == ActivityRowKind::done)
            detailColor = QORTheme::successTint().color();
        else if (v.kind == ActivityRowKind::failed)
            detailColor = QORTheme::dangerTint().color();
        text(parts.detail, f.detail, detailColor, v.detail);
        if (parts.fix)
            text(*parts.fix, f.small, QORTheme::accent().color(), v.fixTitle);
        if (parts.retry)
            text(*parts.retry, f.small, QORTheme::accent().color(), QStringLiteral("Retry"));
        if (parts.cancel) {
            const QRectF cross(parts.cancel->center().x() - 4.5, parts.cancel->center().y() - 4.5, 10, 10);
            QORSymbol::paint(*painter, cross, QStringLiteral("xmark"), secondary);
        }
        if (!parts.message.isEmpty()) {
            painter->setFont(f.small);
            painter->setPen(secondary);
            // The rectangle is at most four lines high but the whole message is drawn, so the clip
            // hides the rest. restore() below takes the clip off again before the next row.
            painter->setClipRect(parts.message);
            painter->drawText(parts.message, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, v.message);
        }
        painter->restore();
    }

private:
    ActivityRowsView::Offered m_offered;
};
} // namespace

ActivityRowsView::ActivityRowsView(Offered offered, QWidget* parent)
    : QListView(parent)
    , m_offered(offered)
{
    setItemDelegate(new ActivityRowDelegate(offered, this));
    setFrameShape(QFrame::NoFrame);
    // The widget is as tall as its rows, so it has nothing to scroll itself.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Failed rows are taller, so the view must ask for each row's size instead of reusing the
    // first one's.
    setUniformItemSizes(false);
    setLayoutMode(QListView::SinglePass);
    // Without tracking, moves arrive only while a button is held, and the hand cursor would not
    // follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The card shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Items"));
}

void ActivityRowsView::setModel(QAbstractItemModel* model)
{
    QListView::setModel(model);
    measure();
}

QSize ActivityRowsView::sizeHint() const { return {QListView::sizeHint().width(), m_contentHeight}; }

QSize ActivityRowsView::minimumSizeHint() const { return {40, m_contentHeight}; }

// Keeps each row's height, so that dataChanged() can tell whether a change matters, and the width
// they were measured for, so that resizeEvent() can do the same.
void ActivityRowsView::measure()
{
    // Before the first layout the viewport may have no width. 600 stands in until a resize brings
    // the real one and measures again.
    const int width = viewport()->width() > 0 ? viewport()->width() : 600;
    m_measuredWidth = width;
    m_heights.clear();
    int total = 0;
    if (QAbstractItemModel* m = model()) {
        const int rows = m->rowCount();
        m_heights.reserve(size_t(rows));
        for (int row = 0; row < rows; ++row) {
            const QModelIndex at = m->index(row, 0);
            const QString message = ActivityRowKind(at.data(ActivityRoles::StateRole).toInt()) == ActivityRowKind::failed
                ? at.data(ActivityRoles::MessageRole).toString()
                : QString();
            const int height = activityRowHeight(message, width);
            m_heights.push_back(height);
            total += height;
        }
    }
    // Setting the height resizes the widget, so it is done only when the total differs.
    // m_measuredWidth is already set by then, and a resize that changes just the height does not
    // start another measurement.
    if (total != m_contentHeight) {
        m_contentHeight = total;
        setFixedHeight(total);
        updateGeometry();
    }
}

void ActivityRowsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A row that gained or lost its message changes height: the list is laid out again.
    for (int row = topLeft.row(); row <= bottomRight.row() && row < int(m_heights.size()); ++row) {
        const QModelIndex at = model()->index(row, 0);
        const QString message = ActivityRowKind(at.data(ActivityRoles::StateRole).toInt()) == ActivityRowKind::failed
            ? at.data(ActivityRoles::MessageRole).toString()
            : QString();
        if (activityRowHeight(message, m_measuredWidth) != m_heights[size_t(row)]) {
            measure();
            // The view keeps the positions of its rows from the last layout. Changing the widget's
            // height does not move them, so they must be laid out again.
            scheduleDelayedItemsLayout();
            return;
        }
    }
}

void ActivityRowsView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    measure();
}

void ActivityRowsView::reset()
{
    QListView::reset();
    measure();
}

void ActivityRowsView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A new width wraps the messages differently. A change of height alone, such as the one
    // measure() makes, is ignored here.
    if (viewport()->width() != m_measuredWidth) {
        measure();
        scheduleDelayedItemsLayout();
    }
}

QList<ActivityRowsView::RowAction> ActivityRowsView::actionsOf(const QModelIndex& index) const
{
    QList<RowAction> actions;
    // Only whether a part exists matters here, not its place, so any rectangle will do and the row
    // need not be visible.
    const ActivityRowParts parts = layoutActivityRow(QRect(0, 0, 10000, activityLineHeight()), activityRowValues(index), m_offered);
    if (parts.fix)
        actions << RowAction::fix;
    if (parts.retry)
        actions << RowAction::retry;
    if (parts.cancel)
        actions << RowAction::cancel;
    return actions;
}

QString ActivityRowsView::actionText(const QModelIndex& index, RowAction action)
{
    switch (action) {
    case RowAction::fix: return index.data(ActivityRoles::FixTitleRole).toString();
    case RowAction::retry: return QStringLiteral("Retry");
    case RowAction::cancel: return QStringLiteral("Cancel this one");
    }
    return {};
}

// In viewport coordinates, as visualRect() gives them; nothing if the row does not have this
// action now.
std::optional<QRect> ActivityRowsView::actionRect(const QModelIndex& index, RowAction action) const
{
    if (!index.isValid())
        return std::nullopt;
    const ActivityRowParts parts = layoutActivityRow(visualRect(index), activityRowValues(index), m_offered);
    switch (action) {
    case RowAction::fix: return parts.fix;
    case RowAction::retry: return parts.retry;
    case RowAction::cancel: return parts.cancel;
    }
    return std::nullopt;
}

std::optional<std::pair<QModelIndex, ActivityRowsView::RowAction>>
ActivityRowsView::actionAt(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid())
        return std::nullopt;
    for (RowAction action : {RowAction::fix, RowAction::retry, RowAction::cancel}) {
        // The target reaches 2 points past the text on each side. Buttons are 8 apart, so two
        // targets cannot overlap, and the row is already settled by indexAt(), so the margin does
        // not reach into a neighbour.
        if (const auto rect = actionRect(index, action); rect && rect->adjusted(-2, -2, 2, 2).contains(viewportPos))
            return std::pair{index, action};
    }
    return std::nullopt;
}

void ActivityRowsView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    if (actionAt(event->position().toPoint()))
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void ActivityRowsView::leaveEvent(QEvent* event)
{
    viewport()->unsetCursor();
    QListView::leaveEvent(event);
}

void ActivityRowsView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The index is persistent because a receiver may change the model, after which a plain index
    // could point to another row.
    if (const auto hit = actionAt(event->position().toPoint()))
        Q_EMIT actionTriggered(QPersistentModelIndex(hit->first), hit->second);
}

void ActivityRowsView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    const QList<RowAction> actions = index.isValid() ? actionsOf(index) : QList<RowAction>{};
    if (actions.isEmpty()) {
        // Ignoring the event passes it on to the parent widget, which may have a menu of its own.
        event->ignore();
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once and downloads go on while the menu is open, so the row may move or
    // go away. The persistent index follows it, and a choice made for a removed row does nothing.
    const QPersistentModelIndex row(index);
    for (RowAction action : actions) {
        QAction* item = menu->addAction(actionText(index, action));
        connect(item, &QAction::triggered, this, [this, row, action] {
            if (row.isValid())
                Q_EMIT actionTriggered(row, action);
        });
    }
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
        ? event->globalPos()
        : viewport()->mapToGlobal(visualRect(index).bottomLeft());
    menu->popup(at);
}

bool ActivityRowsView::viewportEvent(QEvent* event)
{
    // Tooltips are handled entirely here, because the base class would show the row's tip anywhere
    // on it. Here it appears only over the title, and the cancel cross, which has no text, gets
    // its own. Anywhere else a tip still showing is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            const auto hit = actionAt(help->pos());
            const ActivityRowParts parts = layoutActivityRow(visualRect(index), activityRowValues(index), m_offered);
            QString tip;
            if (hit && hit->second == RowAction::cancel)
                tip = QStringLiteral("Cancel this one");
            else if (parts.title.contains(help->pos()))
                tip = index.data(Qt::ToolTipRole).toString();
            if (!tip.isEmpty()) {
                QToolTip::showText(help->globalPos(), tip, viewport());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QListView::viewportEvent(event);
}
