/*
 * Paints a rounded rectangle from colour functions called during each paint. The fill function
 * must be set, since it is called unconditionally; an empty outline function means no outline.
 */
#include "SharedUI/QORPlate.h"

#include <QPainter>
#include <QPainterPath>

QORPlate::QORPlate(Color fill, Color outline, double radius, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_outline(std::move(outline)), m_radius(radius)
{
}

void QORPlate::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An outline is stroked half a pixel in, so its 1 px line stays whole.
    const QRectF r = m_outline ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    // The capsule radius uses the inset height: 20 px with an outline gives 9.5.
    const double radius = m_radius < 0 ? r.height() / 2 : m_radius;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, m_fill());
    if (m_outline) {
        p.setPen(QPen(m_outline(), 1));
        p.drawPath(path);
    }
}
