#include "SharedUI/QORControlStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

QORControlStyle::QORControlStyle() : QProxyStyle() {}

void QORControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
        return;
    QColor edge = option->palette.color(QPalette::PlaceholderText);
    if (!(option->state & State_Enabled))
        edge.setAlphaF(edge.alphaF() * 0.5f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(edge, 1));
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, 1.5, 1.5);
    painter->restore();
}

void QORControlStyle::install()
{
    if (qobject_cast<QORControlStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new QORControlStyle);
}
