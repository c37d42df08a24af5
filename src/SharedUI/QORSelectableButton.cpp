/*
 * Keeps two animated amounts, hover and selection, that subclasses read while painting. Enter and
 * leave events steer the first; the second moves only when `refreshSelection` asks the callback
 * again.
 */
#include "SharedUI/QORSelectableButton.h"

#include "SharedUI/QORAnimatedValue.h"
#include "SharedUI/QOROptionalHelp.h"

QORSelectableButton::QORSelectableButton(const QString& title, std::function<bool()> isSelected, QWidget* parent)
    : QAbstractButton(parent), m_isSelected(std::move(isSelected)), m_hover(new QORAnimatedValue(this, 120)),
      m_selected(new QORAnimatedValue(this, 120))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(title);
    QOROptionalHelp::apply(this, title);
    setAccessibleName(title);
    // The callback runs during construction, so whatever it reads must be ready by then.
    m_selected->jumpTo(m_isSelected() ? 1 : 0);
}

void QORSelectableButton::refreshSelection()
{
    m_selected->setTarget(m_isSelected() ? 1 : 0);
}

double QORSelectableButton::hoverAmount() const
{
    // Selected styling wins over hover.
    return isSelected() ? 0 : m_hover->value() * (1 - m_selected->value());
}

double QORSelectableButton::selectedAmount() const
{
    return m_selected->value();
}

void QORSelectableButton::enterEvent(QEnterEvent* event)
{
    m_hover->setTarget(1);
    QAbstractButton::enterEvent(event);
}

void QORSelectableButton::leaveEvent(QEvent* event)
{
    m_hover->setTarget(0);
    QAbstractButton::leaveEvent(event);
}
