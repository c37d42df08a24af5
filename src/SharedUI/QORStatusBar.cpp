/*
 * Draws a flat bar with optional widgets at its two ends, and the small text chips that can stand
 * in it. A chip caches its size, recent text widths and its tinted symbol, because its text may
 * change often. Setters drop only the caches their change affects, and `sizeHint` and `paintEvent`
 * refill them when next needed. The spacing constants in those two methods must agree, or the text
 * gets cut off.
 */
#include "SharedUI/QORStatusBar.h"

#include "SharedUI/QOROptionalHelp.h"
#include "SharedUI/QORRadius.h"
#include "SharedUI/QORShellMetrics.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <algorithm>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

QORStatusBar::QORStatusBar(QWidget* leading, QWidget* trailing, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(int(QORShellMetrics::statusBarHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // paintEvent covers every pixel with an opaque colour, so a chip that
    // changes repaints the bar alone, not the page backdrop behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(14);
    if (leading)
        row->addWidget(leading, 0, Qt::AlignVCenter);
    // Added even when one end is empty, so a lone trailing widget still sits at the right.
    row->addStretch(1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void QORStatusBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QORTheme::subtleFill().color());
}

namespace {
constexpr qreal kChipSymbolGap = 4;
} // namespace

QORStatusChip::QORStatusChip(const QString& text, const std::optional<QString>& systemImage,
                             const QORDynamicColor& tint, const std::optional<QString>& help,
                             std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_text(text), m_symbol(systemImage), m_tint(tint), m_action(std::move(action))
{
    setFont(QORType::caption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QOROptionalHelp::apply(this, help);
    setAccessibleName(text);
    // Only a chip with an action gets the hand cursor and a place in the tab order; the event
    // handlers below test the same member.
    if (m_action) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
}

void QORStatusChip::setText(const QString& text)
{
    if (text == m_text)
        return;
    // A chip not shown yet is laid out when it is: the text it is made with
    // need not be measured.
    const std::optional<QSize> before = isVisible() ? std::optional(sizeHint()) : std::nullopt;
    m_text = text;
    // Has to come before the comparison below, or `sizeHint` would return the old text's size and
    // no change would be noticed.
    m_sizeHint.reset();
    setAccessibleName(text);
    // A live reading changes its text every few seconds, mostly keeping its
    // width (digits are equally wide): only a new size lays the window out again.
    if (!before || sizeHint() != *before)
        updateGeometry();
    update();
}

void QORStatusChip::setSystemImage(const std::optional<QString>& systemImage)
{
    m_symbol = systemImage;
    m_sizeHint.reset();
    // `paintEvent` checks size, tint and pixel ratio but not which symbol the pixmap shows, so a
    // new symbol has to clear it here.
    m_symbolPixmap = QPixmap();
    updateGeometry();
    update();
}

void QORStatusChip::setTint(const QORDynamicColor& tint)
{
    // Neither cache is cleared: the size does not depend on colour, and `paintEvent` notices the
    // new tint itself.
    m_tint = tint;
    update();
}

QSize QORStatusChip::sizeHint() const
{
    if (!m_sizeHint) {
        const QFontMetricsF fm(font());
        qreal width = 0;
        const auto known = std::find_if(m_widths.begin(), m_widths.end(), [this](const MeasuredText& m) {
            // A slot not yet used has a null text, which compares equal to an empty string; the
            // null test keeps it from matching an empty chip.
            return !m.text.isNull() && m.text == m_text;
        });
        if (known != m_widths.end()) {
            width = known->width;
        } else {
            width = fm.horizontalAdvance(m_text);
            // Slots are overwritten in turn, the oldest first, so a reading that alternates
            // between a few texts is not measured each time. The stored width is the text's alone
            // and stays valid when the symbol changes.
            m_widths[m_nextWidth] = MeasuredText{m_text, width};
            m_nextWidth = (m_nextWidth + 1) % m_widths.size();
        }
        if (m_symbol)
            width += fm.height() * 0.9 + kChipSymbolGap;
        // Text 50 wide in a font 20 high with a symbol gives 50 + 18 + 4 + 16 = 88 by 28. The 16
        // is 8 px at each side, matching the starting `x` in `paintEvent`.
        m_sizeHint = QSize(qCeil(width + 16), qCeil(fm.height() + 8));
    }
    return *m_sizeHint;
}

void QORStatusChip::changeEvent(QEvent* event)
{
    // Stored widths belong to the old font. The pixmap needs no reset, since its side is compared
    // at each paint.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_sizeHint.reset();
        m_widths = {};
    }
    QWidget::changeEvent(event);
}

void QORStatusChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = m_tint.color();
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), QORRadius::xs, QORRadius::xs);
    p.fillPath(plate, qorWithOpacity(tint, 0.12));
    if (hasFocus()) {
        p.setPen(QPen(qorWithOpacity(tint, 0.6), 1));
        p.drawPath(plate);
    }
    const QFontMetricsF fm(font());
    qreal x = 8;
    if (m_symbol) {
        const int side = qRound(fm.height() * 0.9);
        const qreal ratio = devicePixelRatioF();
        // The ratio is part of the test because moving the window to another screen can change it,
        // and the old pixmap would look blurred or oversharp.
        if (m_symbolPixmap.isNull() || side != m_symbolSide || tint.rgba() != m_symbolTint || ratio != m_symbolRatio) {
            m_symbolPixmap = QORSymbol::pixmap(*m_symbol, side, tint, ratio);
            m_symbolSide = side;
            m_symbolTint = tint.rgba();
            m_symbolRatio = ratio;
        }
        p.drawPixmap(QPointF(x, (height() - side) / 2.0), m_symbolPixmap);
        x += side + kChipSymbolGap;
    }
    p.setPen(tint);
    p.setFont(font());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

void QORStatusChip::mouseReleaseEvent(QMouseEvent* event)
{
    // The action runs on release, and only inside the chip, so dragging off before letting go
    // cancels the click.
    if (m_action && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_action();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void QORStatusChip::keyPressEvent(QKeyEvent* event)
{
    if (m_action && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        m_action();
        // Returning here leaves the key accepted; the base handler would ignore it and pass it on
        // to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}
