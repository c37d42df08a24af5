#pragma once
#include <QProxyStyle>

// The application's widget style: the platform style with check boxes and
// radio buttons outlined in the palette's tertiary text colour, so an
// unchecked box stays visible on the dark surfaces, where the platform style
// draws its outline darker than the window. Vertical scroll bars carrying
// `slimScrollBarProperty` are drawn as the kit's slim bar: a handle with
// round ends in the border colour (the tertiary text colour under the
// pointer) on no track, with no arrow buttons.
class QORControlStyle : public QProxyStyle {
    Q_OBJECT
public:
    QORControlStyle();

    static constexpr const char* slimScrollBarProperty = "qorSlimScrollBar";

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Makes this the application's style (once; later calls do nothing).
    static void install();
};
