#include "SharedUI/QORControlStyle.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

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

QIcon QORControlStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                   const QWidget* widget) const
{
    // Every menu bar asks for its overflow arrow when it is made. The
    // platform style's arrows are PNG files, and reading those without a
    // named format opens every image-format plugin and the libraries behind
    // them, which the window would then carry for its whole life.
    if (standardIcon == SP_ToolBarHorizontalExtensionButton)
        return QORSymbol::icon(QStringLiteral("chevron.right"), QORTheme::textSecondary());
    if (standardIcon == SP_ToolBarVerticalExtensionButton)
        return QORSymbol::icon(QStringLiteral("chevron.down"), QORTheme::textSecondary());
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

void QORControlStyle::install()
{
    if (qobject_cast<QORControlStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new QORControlStyle);
}
