#include "SharedUI/QORControlStyle.h"

#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

namespace {

// The slim bar is a strip this wide; its track leaves 2 px at both ends and
// on its outer side (right, or below for a horizontal bar), and the handle
// 1 px on either side within the track.
constexpr int kSlimBarExtent = 10;
constexpr int kSlimBarShortestHandle = 32;
constexpr qreal kSlimBarHandleRadius = 3;

const QStyleOptionSlider* slimBarOption(const QStyleOption* option, const QWidget* widget)
{
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!slider || !widget ||
        !widget->property(QORControlStyle::slimScrollBarProperty).toBool())
        return nullptr;
    return slider;
}

} // namespace

QORControlStyle::QORControlStyle() : QProxyStyle() {}

void QORControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const
{
    const QStyleOptionSlider* bar = control == CC_ScrollBar ? slimBarOption(option, widget) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
    const QRect handle =
        bar->orientation == Qt::Vertical ? slider.adjusted(1, 0, -1, 0) : slider.adjusted(0, 1, 0, -1);
    if (handle.isEmpty())
        return;
    const bool underPointer = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush((underPointer ? QORTheme::textTertiary() : QORTheme::border()).color());
    painter->drawRoundedRect(QRectF(handle), kSlimBarHandleRadius, kSlimBarHandleRadius);
    painter->restore();
}

QRect QORControlStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                      const QWidget* widget) const
{
    const QStyleOptionSlider* bar = control == CC_ScrollBar ? slimBarOption(option, widget) : nullptr;
    if (!bar)
        return QProxyStyle::subControlRect(control, option, part, widget);
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRect track = vertical ? bar->rect.adjusted(0, 2, -2, -2) : bar->rect.adjusted(2, 0, -2, -2);
    const int room = std::max(0, vertical ? track.height() : track.width());
    // A stretch of the track from `start`, `length` long.
    const auto span = [&](int start, int length) {
        return vertical ? QRect(track.left(), track.top() + start, track.width(), length)
                        : QRect(track.left() + start, track.top(), length, track.height());
    };
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    const qint64 page = std::max(0, bar->pageStep);
    // A bar shorter than the shortest handle is all handle.
    const int shortest = std::min(kSlimBarShortestHandle, room);
    const int length =
        range > 0 ? int(std::clamp<qint64>(qint64(room) * page / (range + page), shortest, room)) : room;
    const int offset =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, room - length, bar->upsideDown);
    switch (part) {
    case SC_ScrollBarGroove:
        return track;
    case SC_ScrollBarSlider:
        return span(offset, length);
    case SC_ScrollBarSubPage:
        return span(0, offset);
    case SC_ScrollBarAddPage:
        return span(offset + length, room - offset - length);
    default:
        return QRect(); // no arrow buttons
    }
}

int QORControlStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if ((metric == PM_ScrollBarExtent || metric == PM_ScrollBarSliderMin) && slimBarOption(option, widget))
        return metric == PM_ScrollBarExtent ? kSlimBarExtent : kSlimBarShortestHandle;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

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
