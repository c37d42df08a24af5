/*
 * Paints a rounded track and, once setLevel() has supplied a colour, a filled part over it.
 */
#include "SharedUI/QORMeterBar.h"
#include "SharedUI/QORTheme.h"

#include "SharedUI/QORDynamicColor.h"

#include <QPainter>

#include <algorithm>

QORMeterBar::QORMeterBar(int height, double radius, double trackOpacity, double minFill, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_trackOpacity(trackOpacity), m_minFill(minFill)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QORMeterBar::setLevel(double fraction, const QORDynamicColor& color)
{
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    // Keeps the address, not a copy, so the colour must outlive its use by the bar; a temporary
    // would dangle.
    m_color = &color;
    update();
}

void QORMeterBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QORTheme::shade(m_trackOpacity).color());
    p.drawRoundedRect(rect(), m_radius, m_radius);
    if (!m_color)
        return;
    // With width 200, fraction 0.01 and minFill 6, the fill is 6 rather than 2.
    const double fill = std::max(m_minFill, m_fraction * width());
    p.setBrush(m_color->color());
    p.drawRoundedRect(QRectF(0, 0, fill, height()), m_radius, m_radius);
}
