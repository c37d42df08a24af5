/*
 * Paints a thin horizontal line and repaints it when the appearance changes.
 */
#include "Settings/UI/InfoDivider.h"

#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORTheme.h"

#include <QPainter>

InfoDivider::InfoDivider(double opacity, QWidget* parent) : QWidget(parent), m_opacity(opacity)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, qOverload<>(&QWidget::update));
}

void InfoDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The colour is looked up again at every paint; an opacity of 0.35 draws at 0.175.
    p.fillRect(rect(), QORTheme::textSecondary().color(m_opacity * 0.5));
}
