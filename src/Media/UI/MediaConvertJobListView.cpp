/*
 * Shows the conversion queue as a list whose rows, buttons included, are painted instead of built
 * from widgets. look() turns an index's roles into a RowLook, and jobRowGeometry() turns that and
 * a rectangle into positions. The delegate paints and hit-tests with this same pair, so a click
 * lands on what is drawn. Clicks, menu entries and the Delete key all end in trigger(), which
 * emits a request signal later from the event loop; the view itself changes no job.
 */
#include "Media/UI/MediaConvertJobListView.h"

#include "Media/MediaConvertJobList.h"
#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORButtonStyle.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QtMath>

#include <cmath>
#include <optional>
#include <QToolTip>

namespace {

using Button = MediaConvertJobListView::Button;
using Kind = MediaConvertModel::State::Kind;

// Row metrics: 2 px inset above and below the content, 6 px between rows.
constexpr int jobRowInset = 2;
// The gap is part of each row's own height, half above and half below the content: sizeHint() adds
// it and jobRowGeometry() takes it off again.
constexpr int jobRowGap = 6;
constexpr int jobRowSpacing = 10;
constexpr int jobRowIcon = 18;
constexpr int jobRowBarWidth = 140;
constexpr int jobRowBarHeight = 6;
constexpr int jobRowPercentWidth = 40;
constexpr int jobRowTrailingGap = 8;
// The scroll bar sits beside the rows, not over their buttons.
constexpr int jobRowRightMargin = 8;

QFont jobNameFont() { return QORType::textStyle(QORTextStyle::callout); }
QFont jobDetailFont() { return QORTheme::font(QORFontDesign::monospaced, 10, QFont::Normal); }
QFont jobButtonFont() { return QORButtonBody::labelFont(QORTertiaryButtonStyle::palette()); }

// The remove button is painted as a symbol without its title, so its width comes from the font
// height. Sizes are rounded up so that a title is never narrower than its text.
QSize jobButtonSize(Button button)
{
    const QFontMetricsF fm(jobButtonFont());
    qreal width = 0;
    if (button == Button::remove)
        width = qRound(fm.height() * 0.95); // the symbol alone
    else
        width = fm.horizontalAdvance(MediaConvertJobListView::buttonTitle(button));
    return QSize(qCeil(width + 2 * QORButtonBody::horizontalPadding),
                 qCeil(fm.height() + 2 * QORButtonBody::verticalPadding));
}

// Where everything of one row goes, in the row's own rectangle.
struct JobRowGeometry {
    QRect icon;
    QRect name;
    QRect detail;
    QRect bar;
    QRect percent;
    // From left to right, and holding just the buttons the row offers now.
    QList<std::pair<Button, QRect>> buttons;
};

// The width of the trailing controls of a row, gaps included.
int jobTrailingWidth(const MediaConvertJobListView::RowLook& look)
{
    int width = 0;
    int count = 0;
    for (Button b : look.buttons) {
        width += jobButtonSize(b).width();
        ++count;
    }
    if (look.showsProgress) {
        width += jobRowBarWidth + jobRowPercentWidth;
        count += 2;
    }
    // Gaps stand between controls, so three controls need two. A running row with Cancel takes the
    // button's width plus 140 + 40 + 2 * 10 + 8 = 208 px. A row without controls gives up no width
    // at all.
    return count == 0 ? 0 : width + (count - 1) * jobRowSpacing + jobRowTrailingGap;
}

// Foretells the text width jobRowGeometry() will arrive at, before there is a rectangle: a 400 px
// row without controls leaves 400 - 8 - 18 - 10 = 364. The two must change together, or a row's
// height is reckoned for another number of lines than it paints. The floor of 40 keeps a very
// narrow row measurable.
int jobTextWidth(int rowWidth, const MediaConvertJobListView::RowLook& look)
{
    return std::max(40, rowWidth - jobRowRightMargin - jobRowIcon - jobRowSpacing - jobTrailingWidth(look));
}

// The detail line takes one line, or two when it does not fit in one.
int jobDetailLines(const QString& detail, int width)
{
    return QFontMetrics(jobDetailFont()).horizontalAdvance(detail) > width ? 2 : 1;
}

// The tallest of the text block, the icon and a button decides. A button's height does not depend
// on which one it is, so Cancel stands for all of them, and a row without buttons is given the
// same room.
int jobContentHeight(const MediaConvertJobListView::RowLook& look, int rowWidth)
{
    const int lines = jobDetailLines(look.detail, jobTextWidth(rowWidth, look));
    const int texts = QFontMetrics(jobNameFont()).height() + 2 + lines * QFontMetrics(jobDetailFont()).lineSpacing();
    return std::max({texts, jobRowIcon, jobButtonSize(Button::cancel).height()});
}

// Places the controls from the right edge inwards and gives the text what is left between them and
// the icon. Everything is centred on one middle line.
JobRowGeometry jobRowGeometry(const QRect& row, const MediaConvertJobListView::RowLook& look)
{
    JobRowGeometry g;
    const QRect content = row.adjusted(0, jobRowGap / 2 + jobRowInset, -jobRowRightMargin,
                                       -(jobRowGap / 2 + jobRowInset));
    const int middle = content.center().y();
    g.icon = QRect(content.left(), middle - jobRowIcon / 2, jobRowIcon, jobRowIcon);
    // QRect::right() is the last pixel inside, so 1 is added to get the edge itself.
    int right = content.right() + 1;
    // Trailing controls, laid out from the right edge in reverse order.
    QList<std::pair<Button, QRect>> buttons;
    // Each call takes the next free slot and moves the edge left past it and one spacing, so the
    // order of the calls is the order on screen from right to left.
    const auto place = [&right, middle](QSize size) {
        const QRect r(right - size.width(), middle - size.height() / 2, size.width(), size.height());
        right = r.left() - jobRowSpacing;
        return r;
    };
    for (qsizetype i = look.buttons.size() - 1; i >= 0; --i) {
        const Button b = look.buttons.at(i);
        if (b == Button::cancel)
            continue; // Cancel stands before the progress bar
        // Prepending undoes the reverse walk, so the list reads from left to right again.
        buttons.prepend({b, place(jobButtonSize(b))});
    }
    if (look.showsProgress) {
        const QFontMetrics fm(QORTheme::monoCaption());
        // The percentage goes first because it stands to the right of the bar.
        g.percent = place(QSize(jobRowPercentWidth, fm.height()));
        g.bar = place(QSize(jobRowBarWidth, jobRowBarHeight));
    }
    // Placed last and so leftmost. In a waiting row, which has no bar, Cancel takes the right edge
    // instead.
    if (look.buttons.contains(Button::cancel))
        buttons.prepend({Button::cancel, place(jobButtonSize(Button::cancel))});
    g.buttons = buttons;
    const int textLeft = g.icon.right() + 1 + jobRowSpacing;
    // place() has already moved the edge one spacing beyond the last control; that is given back
    // and the smaller trailing gap taken instead. With the leftmost control at 300, `right` is 290
    // and the text ends at 298.
    const int textRight = look.buttons.isEmpty() && !look.showsProgress ? content.right() + 1
                                                                         : right + jobRowSpacing - jobRowTrailingGap;
    const int textWidth = std::max(0, textRight - textLeft);
    const int nameHeight = QFontMetrics(jobNameFont()).height();
    const int lines = jobDetailLines(look.detail, textWidth);
    const int detailHeight = lines * QFontMetrics(jobDetailFont()).lineSpacing();
    const int top = middle - (nameHeight + 2 + detailHeight) / 2;
    g.name = QRect(textLeft, top, textWidth, nameHeight);
    g.detail = QRect(textLeft, top + nameHeight + 2, textWidth, detailHeight);
    return g;
}

// Draws at most two lines; the second is cut with an ellipsis.
void paintJobDetail(QPainter& painter, const QRect& rect, const QString& text)
{
    const QFont font = jobDetailFont();
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // A long path or name may have no space to break at, so a break inside a word is allowed.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return;
    }
    first.setLineWidth(rect.width());
    first.setPosition(QPointF(0, 0));
    // Index of the first character the first line could not hold: when 30 of 50 characters fit,
    // the second line starts from character 30. A value equal to the text's size means one line
    // was enough.
    const int rest = first.textStart() + first.textLength();
    layout.endLayout();
    const QString firstText = text.mid(first.textStart(), first.textLength());
    painter.setFont(font);
    painter.drawText(QRect(rect.left(), rect.top(), rect.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                     rest < text.size() ? firstText : text);
    if (rest < text.size()) {
        const QString second = fm.elidedText(text.mid(rest), Qt::ElideRight, rect.width());
        painter.drawText(QRect(rect.left(), rect.top() + fm.lineSpacing(), rect.width(), fm.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignTop, second);
    }
}

} // namespace

// Paints the rows and turns clicks on their painted buttons into actions.
class MediaConvertJobDelegate : public QStyledItemDelegate {
public:
    explicit MediaConvertJobDelegate(MediaConvertJobListView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    // Ignores the style option and takes the width from the viewport, which is why rowsHeight()
    // can pass a default one. The height is the content plus 2 * 2 px inset and the 6 px gap, the
    // same 10 px jobRowGeometry() removes. The floor of 200 covers a viewport that has no useful
    // width yet.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const int width = std::max(200, m_view->viewport()->width());
        const auto look = MediaConvertJobListView::look(index);
        return QSize(width, jobContentHeight(look, width) + 2 * jobRowInset + jobRowGap);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto look = MediaConvertJobListView::look(index);
        const JobRowGeometry g = jobRowGeometry(option.rect, look);
        const QUuid id = index.data(MediaConvertJobList::IdRole).toUuid();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The selection shows only while the list has the focus, when the keys act on that row.
        if (option.state & QStyle::State_Selected && m_view->hasFocus()) {
            // Ends 2 px beyond the content on the right and leaves the gap free, so the bands of
            // neighbouring rows would not touch.
            const QRect band = option.rect.adjusted(-2, jobRowGap / 2, -jobRowRightMargin + 2, -jobRowGap / 2);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QORTheme::accent().color(0.12));
            painter->drawRoundedRect(QRectF(band), 6, 6);
        }
        QORSymbol::paint(*painter, QRectF(g.icon).adjusted(1, 1, -1, -1), look.symbol, look.tint);

        painter->setFont(jobNameFont());
        painter->setPen(QORTheme::textPrimary().color());
        const QFontMetrics nameMetrics(jobNameFont());
        painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(look.name, Qt::ElideMiddle, g.name.width()));
        painter->setPen(look.detailColor);
        paintJobDetail(*painter, g.detail, look.detail);

        if (look.showsProgress) {
            const QRectF track(g.bar);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QORTheme::textSecondary().color(0.25));
            painter->drawRoundedRect(track, 3, 3);
            // A progress that is not finite counts as 0, as it does in
            // MediaConvertTexts::percent(), so bar and number agree.
            const double fraction = std::clamp(std::isfinite(look.progress) ? look.progress : 0.0, 0.0, 1.0);
            if (fraction > 0) {
                painter->setBrush(QORTheme::accent().color());
                painter->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()),
                                         3, 3);
            }
            painter->setFont(QORTheme::monoCaption());
            painter->setPen(QORTheme::textSecondary().color());
            painter->drawText(g.percent, Qt::AlignRight | Qt::AlignVCenter, look.percent);
        }

        for (const auto& [button, rect] : g.buttons) {
            QORButtonBody::State state;
            // Job id and button must both match, since other rows carry the same buttons.
            state.hover = m_hoverId == id && m_hoverButton == button ? 1.0 : 0.0;
            // The pressed look needs the pointer on the button too, so dragging off it shows that
            // a release there will do nothing.
            state.pressed = m_pressedId == id && m_pressedButton == button && state.hover > 0;
            state.reduceMotion = QORAppearanceState::instance().reduceMotion();
            QORButtonBody::paint(*painter, QRectF(rect), QORTertiaryButtonStyle::palette(), state,
                                 button == Button::remove ? QString() : MediaConvertJobListView::buttonTitle(button),
                                 button == Button::remove ? QStringLiteral("xmark") : QString());
        }
        painter->restore();
    }

    // Returning true marks the event as handled here; false leaves it to the view, as for clicks
    // beside the buttons. A press is only remembered, and the action waits for the release.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QUuid id = index.data(MediaConvertJobList::IdRole).toUuid();
        const auto hit = buttonAt(option.rect, index, mouse->position().toPoint());
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Qt reports the second press of a quick pair as a double click. Without this case the
        // second of two fast clicks would be lost.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            if (!hit)
                return false;
            m_pressedId = id;
            m_pressedButton = *hit;
            m_view->viewport()->update();
            return true;
        }
        // Release: the pressed button acts when the pointer is still on it.
        const bool acts = hit && !m_pressedId.isNull() && m_pressedId == id && m_pressedButton == *hit;
        // Read before the press is cleared: a release that ends a press on a button is used up
        // even when it comes down elsewhere and nothing acts.
        const bool hadPress = !m_pressedId.isNull();
        m_pressedId = QUuid();
        m_view->viewport()->update();
        if (acts)
            m_view->trigger(index, *hit);
        return acts || hadPress;
    }

    // Works the layout out anew from the row's present state, so a button that has gone since the
    // last paint is not hit. The rectangle and the point must share one coordinate system, here
    // the viewport's.
    std::optional<Button> buttonAt(const QRect& rowRect, const QModelIndex& index, const QPoint& at) const
    {
        const JobRowGeometry g = jobRowGeometry(rowRect, MediaConvertJobListView::look(index));
        for (const auto& [button, rect] : g.buttons)
            if (rect.contains(at))
                return button;
        return std::nullopt;
    }

    // Empty when the row does not offer that button at the moment.
    QRect buttonRect(const QRect& rowRect, const QModelIndex& index, Button button) const
    {
        const JobRowGeometry g = jobRowGeometry(rowRect, MediaConvertJobListView::look(index));
        for (const auto& [b, rect] : g.buttons)
            if (b == button)
                return rect;
        return {};
    }

    // A null id means that no button is hovered, and `button` is then not compared. The early
    // return spares a repaint and a cursor change for every mouse move within the same button.
    void setHover(const QUuid& id, Button button)
    {
        if (id == m_hoverId && (id.isNull() || button == m_hoverButton))
            return;
        m_hoverId = id;
        m_hoverButton = button;
        m_view->viewport()->setCursor(id.isNull() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        m_view->viewport()->update();
    }

    // Drops a started press as well, so a release arriving afterwards triggers nothing. The button
    // passed on is a mere filler beside the null id.
    void clearPointer()
    {
        m_pressedId = QUuid();
        setHover(QUuid(), Button::cancel);
    }

private:
    MediaConvertJobListView* m_view;
    // Rows are known by job id: rows above may come and go meanwhile.
    QUuid m_hoverId;
    // Has no meaning while the id is null; the same holds for the pressed pair below.
    Button m_hoverButton = Button::cancel;
    QUuid m_pressedId;
    Button m_pressedButton = Button::cancel;
};

namespace {
// The cast is unchecked and relies on the delegate set in the constructor. Giving the view another
// kind of delegate would break every caller.
MediaConvertJobDelegate* jobDelegateOf(const QListView* view)
{
    return static_cast<MediaConvertJobDelegate*>(view->itemDelegate());
}
} // namespace

// Reads everything from the index's roles, so painting, measuring, hit testing, the menu and the
// keys agree on what a row offers. Actions follow from `buttons`: what is not listed there can be
// neither clicked nor chosen.
MediaConvertJobListView::RowLook MediaConvertJobListView::look(const QModelIndex& index)
{
    RowLook look;
    const auto kind = Kind(index.data(MediaConvertJobList::KindRole).toInt());
    const bool converting = index.data(MediaConvertJobList::ConvertingRole).toBool();
    look.name = index.data(Qt::DisplayRole).toString();
    look.detail = index.data(MediaConvertJobList::DetailRole).toString();
    look.progress = index.data(MediaConvertJobList::ProgressRole).toDouble();
    look.percent = MediaConvertTexts::percent(look.progress);
    look.detailColor = kind == Kind::failed ? QORTheme::dangerTint().color() : QORTheme::textSecondary().color();
    look.tint = QORTheme::textSecondary().color();
    switch (kind) {
    case Kind::waiting:
        look.symbol = QStringLiteral("clock");
        // While the queue is converting, a waiting job can be cancelled; otherwise it can be taken
        // off the list.
        look.buttons = {converting ? Button::cancel : Button::remove};
        break;
    case Kind::running:
        look.symbol = QStringLiteral("arrow.triangle.2.circlepath");
        look.tint = QORTheme::accent().color();
        look.showsProgress = true;
        // Once pressed, Cancel is under way: nothing more to press.
        if (!index.data(MediaConvertJobList::CancellingRole).toBool())
            look.buttons = {Button::cancel};
        break;
    case Kind::done:
        look.symbol = QStringLiteral("checkmark.circle.fill");
        look.tint = QORTheme::successTint().color();
        look.buttons = {Button::reveal};
        break;
    case Kind::failed:
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tint = QORTheme::dangerTint().color();
        look.buttons = {Button::remove};
        break;
    case Kind::cancelled:
        look.symbol = QStringLiteral("slash.circle");
        look.buttons = {Button::remove};
        break;
    }
    return look;
}

// Remove needs its title for the menu, although the row paints a symbol in its place.
QString MediaConvertJobListView::buttonTitle(Button button)
{
    switch (button) {
    case Button::cancel: return QStringLiteral("Cancel");
    case Button::reveal: return QStringLiteral("Reveal");
    case Button::remove: return QStringLiteral("Remove");
    }
    return {};
}

MediaConvertJobListView::MediaConvertJobListView(QWidget* parent)
    : QListView(parent)
{
    // The view is the delegate's parent and so deletes it.
    setItemDelegate(new MediaConvertJobDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows differ in height with one or two detail lines; scrolling by pixels keeps the movement
    // even, and the single step below is then in pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(12);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows wrap their detail line to the width: a new width lays them out again,
    // a hundred at a time so a long list never holds the window.
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(100);
    // Without tracking, mouse moves would arrive only while a button is held, and the painted
    // buttons need them for their hover look.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Files to convert"));
}

// In viewport coordinates; empty for a row that has no rectangle or does not offer the button.
QRect MediaConvertJobListView::buttonRect(const QModelIndex& index, Button button) const
{
    const QRect row = visualRect(index);
    return row.isValid() ? jobDelegateOf(this)->buttonRect(row, index, button) : QRect();
}

// Stops measuring once the limit is reached, so a long list costs no more than the rows that fit.
// With rows of 50 and a limit of 120 it adds up 50, 100 and 150, then returns 120. Without a model
// the height is 0.
int MediaConvertJobListView::rowsHeight(int limit) const
{
    if (!model())
        return 0;
    int height = 0;
    const QStyleOptionViewItem option;
    for (int row = 0; row < model()->rowCount() && height < limit; ++row)
        height += itemDelegate()->sizeHint(option, model()->index(row, 0)).height();
    return std::min(height, limit);
}

// Delivers the action through the event loop, not from within the mouse or key event that caused
// it, because a receiver may remove the very row being handled. The id and output path are read
// beforehand, since the index may no longer be valid by then.
void MediaConvertJobListView::trigger(const QModelIndex& index, Button button)
{
    const QUuid id = index.data(MediaConvertJobList::IdRole).toUuid();
    const QString output = index.data(MediaConvertJobList::OutputRole).toString();
    QPointer<MediaConvertJobListView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id, output, button] {
            if (!self)
                return;
            switch (button) {
            case Button::cancel: Q_EMIT self->cancelRequested(id); break;
            case Button::remove: Q_EMIT self->removeRequested(id); break;
            case Button::reveal: Q_EMIT self->revealRequested(output); break;
            }
        },
        Qt::QueuedConnection);
}

// Builds the menu from the buttons the row offers at this moment, plus Copy. The menu deletes
// itself on closing, so a caller shows it and keeps no pointer to it.
QMenu* MediaConvertJobListView::rowMenu(const QModelIndex& index)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A plain index could point at another row once jobs come or go while the menu is open. The
    // persistent one follows its row and turns invalid when that is removed.
    const QPersistentModelIndex row(index);
    for (Button button : look(index).buttons) {
        QAction* action = menu->addAction(buttonTitle(button));
        connect(action, &QAction::triggered, this, [this, row, button] {
            if (row.isValid())
                trigger(row, button);
        });
    }
    // Taken now, so Copy yields the text as it was when the menu opened, even if the job has moved
    // on.
    const QString detail = index.data(MediaConvertJobList::DetailRole).toString();
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, [detail] { QGuiApplication::clipboard()->setText(detail); });
    return menu;
}

void MediaConvertJobListView::contextMenuEvent(QContextMenuEvent* event)
{
    QModelIndex index = indexAt(event->pos());
    // A menu opened from the keyboard belongs to the current row, wherever the pointer is, and
    // appears at that row's centre.
    if (event->reason() == QContextMenuEvent::Keyboard)
        index = currentIndex();
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(visualRect(index).center())
                          : event->globalPos();
    // popup() returns at once, so the queue's updates go on while the menu is open.
    rowMenu(index)->popup(at);
}

// Delete and Backspace work only where the row offers Remove, so a running or finished job stays.
// Other keys, and these when they do not apply, go on to the list view.
void MediaConvertJobListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex index = currentIndex();
    if (index.isValid()) {
        const RowLook rowLook = look(index);
        if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
            rowLook.buttons.contains(Button::remove)) {
            trigger(index, Button::remove);
            return;
        }
        // Caught before the base class, whose own copy would take the display text, here the name,
        // and not the detail line.
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(rowLook.detail);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

// Follows the pointer for the painted buttons, which get no events of their own. Except for a
// tooltip shown over a row, events still reach the base class afterwards, so selection and
// scrolling work as usual.
bool MediaConvertJobListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
    case QEvent::HoverLeave:
        jobDelegateOf(this)->clearPointer();
        break;
    case QEvent::MouseMove:
    // Both kinds of event carry the position, but in different classes, so the type decides the
    // cast.
    case QEvent::HoverMove: {
        const QPoint at = event->type() == QEvent::MouseMove
                              ? static_cast<QMouseEvent*>(event)->position().toPoint()
                              : static_cast<QHoverEvent*>(event)->position().toPoint();
        const QModelIndex index = indexAt(at);
        const auto hit = index.isValid() ? jobDelegateOf(this)->buttonAt(visualRect(index), index, at) : std::nullopt;
        // Beside the buttons the null id ends any hover and restores the arrow cursor.
        jobDelegateOf(this)->setHover(hit ? index.data(MediaConvertJobList::IdRole).toUuid() : QUuid(),
                                      hit.value_or(Button::cancel));
        break;
    }
    case QEvent::ToolTip: {
        // The full path, and the whole detail when the row cuts it short.
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (!index.isValid())
            break;
        QString tip = index.data(Qt::ToolTipRole).toString();
        const QString detail = index.data(MediaConvertJobList::DetailRole).toString();
        if (!detail.isEmpty())
            tip += QLatin1Char('\n') + detail;
        // Tied to the row's rectangle, so the tip goes away when the pointer leaves that row.
        QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}
