/*
 * Paints a rounded panel by hand and lends callers the layout that holds their controls.
 */
#include "SharedUI/UtilityControlsCard.h"

#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

UtilityControlsCard::UtilityControlsCard(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(12);
}

void UtilityControlsCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on every side puts the 1 px outline on whole pixels and keeps it from being
    // clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    p.fillPath(path, QORTheme::subtleFill().color(0.5));
    const QColor outline = QORTheme::assetColor(QStringLiteral("QORAccent"))->color(0.2);
    p.setPen(QPen(outline, 1.0));
    p.drawPath(path);
}
