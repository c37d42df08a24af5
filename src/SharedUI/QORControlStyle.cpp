#include "SharedUI/QORControlStyle.h"

#include "SharedUI/QORSymbol.h"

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

QIcon QORControlStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const
{
    // Every menu bar asks for its overflow arrow as it is made. The platform
    // style reads it from a PNG with a reader that guesses the format, which
    // first loads every image-format plugin and its libraries; the main
    // window would wait for that. The kit's own arrow is drawn instead.
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
        const QPalette palette = option ? option->palette : widget ? widget->palette() : QApplication::palette();
        return QORSymbol::icon(QString::fromLatin1(which == SP_ToolBarHorizontalExtensionButton ? "chevron.right"
                                                                                                 : "chevron.down"),
                               palette.color(QPalette::ButtonText));
    }
    return QProxyStyle::standardIcon(which, option, widget);
}

void QORControlStyle::install()
{
    if (qobject_cast<QORControlStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new QORControlStyle);
}
