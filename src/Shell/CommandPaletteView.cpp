/*
 * Shows a search card over a dimmed area and opens the tool the user picks. Each change of the
 * text or the highlight runs rebuild(), which filters the entries again and replaces all rows, so
 * the rows hold no state worth keeping. The text field and m_selectedIndex are the only search
 * state; counts, rows and notes are derived from them and the row limit. Keys reach the view
 * through an event filter on the field, which keeps the focus. Opening and closing both go through
 * the router.
 */
#include "Shell/CommandPaletteView.h"

#include "App/WorkspaceRouter.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/QORPageLayouts.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QScrollBar>

namespace {

constexpr int kCardWidth = 540;
constexpr int kCardTop = 70;

// One result: the title at the left, the workspace's name upper-cased at the
// right, on an accent wash while highlighted.
class PaletteRow : public QAbstractButton {
public:
    // The highlight is fixed for the row's lifetime; moving it means building new rows.
    PaletteRow(const PaletteEntry& entry, bool highlighted, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_entry(entry), m_highlighted(highlighted)
    {
        setText(entry.title);
        setCursor(Qt::PointingHandCursor);
        // Clicking a row must not take the focus from the field, or the arrow keys would no longer
        // reach the event filter.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(entry.title);
    }
    QSize sizeHint() const override
    {
        // Must be the font paintEvent uses for the title, or the height would not fit the text.
        // The 16 px are 8 above and 8 below.
        const QFontMetrics fm(QORType::system(13, QFont::Medium));
        return QSize(200, fm.height() + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_highlighted) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(path, QORTheme::accent().color(0.14));
        }
        const QRect inner = rect().adjusted(11, 0, -11, 0);
        QFont label = QORType::sectionLabel();
        label.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        const QString workspace = m_entry.workspaceTitle.toUpper();
        // The workspace name is measured first and the title gets what remains, less an 8 px gap.
        // With 506 px inside and a 60 px name, the title has 438 px and is elided beyond that.
        const int workspaceWidth = QFontMetrics(label).horizontalAdvance(workspace);
        p.setFont(label);
        p.setPen(QORTheme::textSecondary().color());
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, workspace);
        const QFont titleFont = QORType::system(13, QFont::Medium);
        p.setFont(titleFont);
        p.setPen(QORTheme::textPrimary().color());
        const QRect titleRect = inner.adjusted(0, 0, -(workspaceWidth + 8), 0);
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(m_entry.title, Qt::ElideRight, titleRect.width()));
    }

private:
    PaletteEntry m_entry;
    bool m_highlighted;
};

// The card's rounded surface and outline, drawn as every kit card is.
class PaletteCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QORCardStyle::paintSurface(p, QRectF(rect()));
    }
};

// A hairline in the border colour, resolved when drawn.
class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QORTheme::border().color()); }
};

QWidget* divider()
{
    return new Divider;
}

} // namespace

CommandPaletteView::CommandPaletteView(WorkspaceRouter& router, int visibleLimit, QWidget* parent)
    : QWidget(parent)
    , m_router(router)
    , m_visibleLimit(visibleLimit)
{
    // paintEvent lays a translucent wash over what is beneath, so no background should be filled
    // in first.
    setAttribute(Qt::WA_NoSystemBackground);

    m_card = new PaletteCard(this);
    m_card->setFixedWidth(kCardWidth);
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 12);
    shadow->setColor(QColor(0, 0, 0, 102));
    m_card->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_field = new QLineEdit;
    m_field->setFrame(false);
    m_field->setFont(QORType::system(15));
    m_field->setPlaceholderText(
        QString::fromUtf8("Type what you want to do — “unzip”, “shrink”, “clean up”…"));
    m_field->setTextMargins(14, 14, 14, 14);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // The filter sees key presses before the line edit does, which lets the arrows move the
    // highlight while typing goes on.
    m_field->installEventFilter(this);
    column->addWidget(m_field);
    column->addWidget(divider());

    m_rows = new QWidget;
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(6, 6, 6, 6);
    m_rowLayout->setSpacing(2);
    m_scroll = new QScrollArea;
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    qorStyleScrollBar(m_scroll->verticalScrollBar());
    m_scroll->setMaximumHeight(320);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    column->addWidget(m_scroll);

    m_empty = new QORLabel({}, QORType::callout(), QORTheme::textSecondary());
    m_empty->setWrapping(true);
    m_empty->setContentsMargins(18, 18, 18, 18);
    column->addWidget(m_empty);
    column->addWidget(divider());

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 7, 14, 7);
    const QFont caption2 = QORType::textStyle(QORTextStyle::caption2);
    m_hint = new QORLabel(QString::fromUtf8("↑↓ to choose · ↩ to open · esc to close"), caption2,
                          QORTheme::textSecondary());
    m_footerRight = new QORLabel({}, caption2, QORTheme::textSecondary());
    // The two notes share a narrow card: the right one wraps rather than
    // being cut off when both do not fit on one line.
    m_footerRight->setWrapping(true);
    m_footerRight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footerRow->addWidget(m_hint, 0, Qt::AlignVCenter);
    footerRow->addSpacing(12);
    footerRow->addWidget(m_footerRight, 1);
    column->addWidget(footer);

    connect(m_field, &QLineEdit::textChanged, this, [this] {
        // Reset before rebuild(), which reads the index: the old position means nothing in a new
        // result list.
        m_selectedIndex = 0;
        rebuild();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &CommandPaletteView::openSelected);
    // Has to come last, because it uses the field, the rows, the empty note and the footer made
    // above.
    rebuild();
}

QString CommandPaletteView::query() const
{
    return m_field->text();
}

int CommandPaletteView::matchCount() const
{
    // Counts the matches before the limit is applied; rebuild() subtracts the limit to tell how
    // many are not listed.
    return int(PaletteEntry::filter(PaletteEntry::all(), query()).size());
}

QList<PaletteEntry> CommandPaletteView::visibleEntries() const
{
    return PaletteEntry::filter(PaletteEntry::all(), query()).mid(0, m_visibleLimit);
}

QString CommandPaletteView::footerText() const
{
    return m_footerRight->text();
}

QWidget* CommandPaletteView::footerLabel() const
{
    return m_footerRight;
}

QString CommandPaletteView::emptyText() const
{
    // isHidden() asks whether the label itself was hidden, so the answer is right even while the
    // palette is not on screen, when isVisible() would be false.
    return m_empty->isHidden() ? QString() : m_empty->text();
}

// Expects m_selectedIndex to be set already and highlights the row at that place. Besides the rows
// it renews the notes, the list's height and the card's size and position.
void CommandPaletteView::rebuild()
{
    // takeAt() returns null once the layout is empty. The trailing stretch has no widget, and
    // deleting null does nothing. The layout does not delete the rows itself, so both the widget
    // and its item are freed here.
    while (QLayoutItem* item = m_rowLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<PaletteEntry> entries = visibleEntries();
    for (int i = 0; i < entries.size(); ++i) {
        auto* row = new PaletteRow(entries[i], i == m_selectedIndex);
        // Each row's handler gets its own copy of the entry, so a click opens that row, whichever
        // one is highlighted.
        const PaletteEntry entry = entries[i];
        connect(row, &QAbstractButton::clicked, this, [this, entry] { open(entry); });
        m_rowLayout->addWidget(row);
    }
    m_rowLayout->addStretch(1);
    const bool any = !entries.isEmpty();
    // The list and the "nothing matches" note take turns: exactly one of them is set visible.
    m_scroll->setVisible(any);
    m_empty->setVisible(!any);
    if (!any) {
        m_empty->setText(QString::fromUtf8("Nothing matches “") + query() +
                         QString::fromUtf8("”. Try a plainer word — “shrink”, “unzip”, “merge”."));
    }
    const int matches = matchCount();
    // With a limit of 8 and 11 matches this reads "3 more — keep typing"; when all matches are
    // listed, the hint about keywords appears.
    m_footerRight->setText(m_visibleLimit < matches
                               ? QString::number(matches - m_visibleLimit) + QString::fromUtf8(" more — keep typing")
                               : QStringLiteral("Keywords match what you call it, not what we named it"));
    // The scroll area is as tall as its rows, up to its limit. New rows are
    // not shown yet, so the layout's own hint would leave them out.
    int rowsHeight = 12;
    // The starting 12 is the layout's top and bottom margin, and each row after the first adds 2
    // px of spacing. Three rows of 34 px make 12 + 34 + 36 + 36 = 118; twelve make 442 and are
    // capped at 320, where the list scrolls.
    for (int i = 0; i < entries.size(); ++i)
        rowsHeight += PaletteRow(entries[i], false).sizeHint().height() + (i > 0 ? 2 : 0);
    m_scroll->setFixedHeight(qMin(320, rowsHeight));
    // The card is first shrunk or grown to its new content, then put back in its place.
    m_card->adjustSize();
    m_card->move((width() - kCardWidth) / 2, kCardTop);
}

void CommandPaletteView::move(int step)
{
    const int n = int(visibleEntries().size());
    if (n == 0)
        return;
    // C++ gives a negative remainder for a negative value, hence the second step. With five rows,
    // up from row 0 is -1 % 5 = -1, plus 5 is 4, the last row; down from row 4 wraps to 0.
    m_selectedIndex = ((m_selectedIndex + step) % n + n) % n;
    rebuild();
}

void CommandPaletteView::openSelected()
{
    const QList<PaletteEntry> entries = visibleEntries();
    // With no matches the index is still 0, so this check keeps Return from reading an empty list.
    if (m_selectedIndex >= 0 && m_selectedIndex < entries.size())
        open(entries[m_selectedIndex]);
}

void CommandPaletteView::open(const PaletteEntry& entry)
{
    m_router.open(entry.workspaceID, entry.segmentID);
}

void CommandPaletteView::close()
{
    // Only the router's state changes; the view does not hide itself here.
    m_router.setPaletteOpen(false);
}

bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys may carry the keypad modifier, so it is ignored. With Shift, Ctrl or Alt held
        // the arrows pass on to the line edit.
        const bool bare = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (bare && key->key() == Qt::Key_Up) {
            move(-1);
            // Returning true stops the event, so the line edit does not handle the key too.
            return true;
        }
        if (bare && key->key() == Qt::Key_Down) {
            move(+1);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPaletteView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing starts at the first row with freshly filtered entries, but the text typed
    // before is not cleared here.
    m_selectedIndex = 0;
    rebuild();
    m_field->setFocus(Qt::OtherFocusReason);
}

void CommandPaletteView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // An alpha of 89 out of 255 darkens what lies beneath by about 35 percent.
    p.fillRect(rect(), QColor(0, 0, 0, 89));
}

void CommandPaletteView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The card is not in a layout, so it must be centred by hand: a 1000 px wide view puts it at x
    // = 230.
    m_card->move((width() - kCardWidth) / 2, kCardTop);
}

void CommandPaletteView::mousePressEvent(QMouseEvent* event)
{
    // Presses that the card's children leave unhandled travel up to this view as well, so the
    // position is checked: only those outside the card close the palette.
    if (!m_card->geometry().contains(event->position().toPoint()))
        close();
    else
        QWidget::mousePressEvent(event);
}
