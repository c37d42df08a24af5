/*
 * Runs a narrow vertical bar of icon buttons that select one item by id. The selection itself is
 * in a binding: each button asks it through a function whether it is the selected one, and a click
 * writes the item's id and then has all buttons check again. The rail doesn't subscribe to the
 * binding, so selectionChanged() is what brings the buttons up to date. A stretch pushes the
 * optional badge and the caller's own widget to the foot.
 */
#include "SharedUI/QORActivityRail.h"

#include "SharedUI/QOROptionalHelp.h"
#include "SharedUI/QORRadius.h"
#include "SharedUI/QORSelectableButton.h"
#include "SharedUI/QORShellMetrics.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/QORWorkspaceShortcuts.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTextLayout>

#include <functional>

namespace {

// Lays `text` out in at most two centred lines of `width`, shrinking the font
// down to 90 % before cutting the rest off.
QList<QTextLine> layoutTitle(QTextLayout& layout, const QString& text, QFont font, qreal width)
{
    // Each try scales from this size, so the factors don't compound: 10 points is tried at 10, 9.5
    // and 9. The font needs a point size, as one set in pixels reports -1.
    const qreal base = font.pointSizeF();
    // These are handles into the caller's layout, which must outlive them and not be laid out
    // again before they are drawn.
    QList<QTextLine> lines;
    for (qreal factor : {1.0, 0.95, 0.9}) {
        font.setPointSizeF(base * factor);
        layout.clearLayout();
        layout.setText(text);
        layout.setFont(font);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        lines.clear();
        layout.beginLayout();
        bool fits = true;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width decides how much text this line takes, so it is set before the next line
            // is created.
            line.setLineWidth(width);
            // A third line means the text is too long. It isn't added to the list, so if 90 % is
            // still too big, only the first two lines are drawn.
            if (lines.size() == 2) {
                fits = false;
                break;
            }
            lines.append(line);
        }
        layout.endLayout();
        bool wordBroken = false;
        // Word wrap doesn't split a word, so one that is too long shows up as a line wider than
        // asked. Half a pixel is allowed for rounding.
        for (const QTextLine& l : lines)
            wordBroken |= l.naturalTextWidth() > width + 0.5;
        if (fits && !wordBroken)
            break;
    }
    return lines;
}

class QORRailItemButton final : public QORSelectableButton {
public:
    QORRailItemButton(const QORRailItem& item, std::function<bool()> isSelected, QWidget* parent)
        : QORSelectableButton(item.title, std::move(isSelected), parent), m_item(item)
    {
        setFixedWidth(int(QORShellMetrics::railWidth));
    }

    QSize sizeHint() const override
    {
        // 8 px, symbol, 4 px, up to two title lines, 8 px.
        const QFontMetricsF fm(QORType::sectionLabel());
        // Room for two title lines is kept even when the title needs one, so the buttons all ask
        // for the same height.
        return QSize(int(QORShellMetrics::railWidth), qCeil(8 + QORShellMetrics::railIconSize + 4 + 2 * fm.height() + 8));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Both amounts scale opacity, so the states can fade: at s = 0.5 the accent plate is drawn
        // at 0.09 and the bar at 0.5.
        const double s = selectedAmount();
        const QRectF plate = QRectF(rect()).adjusted(4, 0, -4, 0);
        QPainterPath path;
        path.addRoundedRect(plate, QORRadius::md, QORRadius::md);
        const double hover = hoverAmount();
        if (hover > 0)
            p.fillPath(path, QORTheme::cardFill().color(0.5 * hover));
        if (s > 0)
            p.fillPath(path, QORTheme::accent().color(0.18 * s));
        if (s > 0) {
            // At the rail's edge, just outside the plate, clear of the title.
            const QRectF bar(1, plate.center().y() - QORShellMetrics::railIndicatorHeight / 2,
                             QORShellMetrics::railIndicatorWidth, QORShellMetrics::railIndicatorHeight);
            p.fillRect(bar, QORTheme::accent().color(s));
        }

        const QColor fg = blend(QORTheme::textSecondary().color(), QORTheme::accent().color(), s);
        const qreal iconSize = QORShellMetrics::railIconSize;
        QTextLayout layout;
        // The title keeps clear of the selection bar on both sides (centred),
        // so a long word such as "Clipboard" shrinks rather than touch it.
        const qreal titleWidth = QORShellMetrics::railLabelWidth - 4;
        const QList<QTextLine> lines = layoutTitle(layout, m_item.title, QORType::sectionLabel(), titleWidth);
        qreal textHeight = 0;
        for (const QTextLine& l : lines)
            textHeight += l.height();
        const qreal content = iconSize + 4 + textHeight;
        // Centres symbol, gap and title as one block. With a height of 60, a symbol of 20 and 16
        // of text, content is 40 and y starts at 10.
        qreal y = (height() - content) / 2;
        QORSymbol::paint(p, QRectF((width() - iconSize) / 2, y, iconSize, iconSize), m_item.systemImage, fg);
        y += iconSize + 4;
        p.setPen(fg);
        const qreal left = (width() - titleWidth) / 2;
        p.save();
        // Cuts off a word that is still too wide at the smallest size, before it can reach the
        // selection bar.
        p.setClipRect(QRectF(left, y, titleWidth, textHeight + 1));
        // The lines were never given positions in the layout, so they are stacked by hand here,
        // each starting where the one before it ended.
        qreal lineTop = y;
        for (const QTextLine& l : lines) {
            // The layout centres each line within the label width itself.
            l.draw(&p, QPointF(left, lineTop - l.y()));
            lineTop += l.height();
        }
        p.restore();
    }

private:
    // Mixes each channel linearly: t = 0 gives a, t = 1 gives b, and red 0.2 with 0.8 at t = 0.5
    // gives 0.5. Alpha isn't carried over; the result is opaque.
    static QColor blend(const QColor& a, const QColor& b, double t)
    {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    }

    QORRailItem m_item;
};

class QORRailBadgeView final : public QWidget {
public:
    QORRailBadgeView(const QORRailBadge& badge, QWidget* parent) : QWidget(parent), m_badge(badge)
    {
        QOROptionalHelp::apply(this, badge.help);
        setAccessibleName(badge.help);
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        // Allows 0.8 for each gap between characters, so 2.4 for a text of four. qMax() keeps an
        // empty text from counting minus one gap.
        const qreal width = fm.horizontalAdvance(m_badge.text) + 0.8 * qMax<qsizetype>(0, m_badge.text.size() - 1);
        return QSize(qCeil(width + 16), qCeil(fm.height() + 8));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-pixel outline on pixel centres and keeps it inside the
        // widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = r.height() / 2;
        QPainterPath capsule;
        capsule.addRoundedRect(r, radius, radius);
        const QColor tint = m_badge.tint.color();
        p.fillPath(capsule, qorWithOpacity(tint, 0.14));
        p.setPen(QPen(qorWithOpacity(tint, 0.35), 1));
        p.drawPath(capsule);
        p.setPen(tint);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, m_badge.text);
    }

private:
    // Hides QWidget::font(), so measuring in sizeHint() and drawing in paintEvent() use the same
    // font.
    QFont font() const
    {
        QFont f = QORType::metric(QORType::metricSize, QFont::Black);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        return f;
    }

    QORRailBadge m_badge;
};

} // namespace

QORActivityRail::QORActivityRail(const QList<QORRailItem>& items, QORBinding<QString> selection,
                                 const std::optional<QORRailBadge>& badge, bool keyboardShortcuts, QWidget* bottom,
                                 QWidget* parent)
    : QWidget(parent), m_items(items), m_selection(std::move(selection))
{
    setFixedWidth(int(QORShellMetrics::railWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(4);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QORRailItem item = items.at(i);
        // The id is copied into the function because `item` ends with each turn of the loop, while
        // the button may ask at any later time.
        auto* button = new QORRailItemButton(item, [this, id = item.id] { return m_selection.value() == id; }, this);
        connect(button, &QAbstractButton::clicked, this, [this, id = item.id] {
            // The write comes first, since the refresh reads the binding back.
            m_selection.write(id);
            selectionChanged();
        });
        // The position in the list decides the key, so reordering items moves their shortcuts.
        if (const auto key = QORWorkspaceShortcuts::shortcut(int(i), keyboardShortcuts)) {
            auto* shortcut = new QShortcut(QORWorkspaceShortcuts::keySequence(int(i)), this);
            shortcut->setContext(Qt::WindowShortcut);
            // Going through click() gives the key the same path as the mouse, and a disabled
            // button ignores both.
            connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
        }
        column->addWidget(button);
        m_buttons.append(button);
    }
    column->addStretch(1);
    auto* foot = new QVBoxLayout;
    foot->setSpacing(8);
    if (badge)
        foot->addWidget(new QORRailBadgeView(*badge, this), 0, Qt::AlignHCenter);
    // Once its layout joins the column, `bottom` becomes a child of the rail, which then owns it.
    if (bottom)
        foot->addWidget(bottom, 0, Qt::AlignHCenter);
    column->addLayout(foot);
}

void QORActivityRail::selectionChanged()
{
    // The cast relies on the constructor filling m_buttons with QORRailItemButton objects alone.
    for (QWidget* button : std::as_const(m_buttons))
        static_cast<QORRailItemButton*>(button)->refreshSelection();
}

void QORActivityRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QORTheme::subtleFill().color());
}
