/*
 * Feeds a push button's live state into QORButtonBody, which does the drawing. Entering and
 * leaving only move an eased hover value, and that value schedules the repaints in which
 * paintEvent reads it. Size, font and painting derive from the palette of the current style, so a
 * style change has to refresh all three.
 */
#include "SharedUI/QORButton.h"

#include "SharedUI/QORAnimatedValue.h"
#include "SharedUI/QORAppearance.h"

#include <QFontMetricsF>
#include <QPainter>

QORButton::QORButton(QORButtonStyle style, const QString& text, QWidget* parent)
    : QPushButton(text, parent), m_style(style), m_hover(new QORAnimatedValue(this, 120))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(QORButtonBody::labelFont(qorButtonPalette(style)));
}

void QORButton::setButtonStyle(QORButtonStyle style)
{
    // Pages set the style on each refresh; the same one neither lays the
    // page out again nor repaints.
    if (style == m_style)
        return;
    m_style = style;
    setFont(QORButtonBody::labelFont(qorButtonPalette(style)));
    updateGeometry();
    update();
}

void QORButton::setSymbolName(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

QSize QORButton::sizeHint() const
{
    const QFontMetricsF fm(QORButtonBody::labelFont(qorButtonPalette(m_style)));
    qreal width = fm.horizontalAdvance(text());
    // Mirrors the icon side and gap in QORButtonBody::paint; the two must change together. At a
    // font height of 16 the icon takes qRound(15.2) = 15, plus 6 before a title.
    if (!m_symbol.isEmpty())
        width += qRound(fm.height() * 0.95) + (text().isEmpty() ? 0 : 6);
    return QSize(qCeil(width + 2 * QORButtonBody::horizontalPadding),
                 qCeil(fm.height() + 2 * QORButtonBody::verticalPadding));
}

void QORButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QORButtonBody::State state;
    state.enabled = isEnabled();
    state.pressed = isDown();
    state.hover = m_hover->value();
    state.reduceMotion = QORAppearanceState::instance().reduceMotion();
    QORButtonBody::paint(painter, QRectF(rect()), qorButtonPalette(m_style), state, text(), m_symbol);
}

void QORButton::enterEvent(QEnterEvent* event)
{
    // A disabled button does not light up, while leaving fades the wash whatever the state.
    if (isEnabled())
        m_hover->setTarget(1);
    QPushButton::enterEvent(event);
}

void QORButton::leaveEvent(QEvent* event)
{
    m_hover->setTarget(0);
    QPushButton::leaveEvent(event);
}

bool QORButton::hitButton(const QPoint& pos) const
{
    // The whole rounded body counts, transparent padding included.
    return rect().contains(pos);
}
