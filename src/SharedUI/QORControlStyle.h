#pragma once
#include <QProxyStyle>

// The application's widget style: the platform style with check boxes and
// radio buttons outlined in the palette's tertiary text colour, so an
// unchecked box stays visible on the dark surfaces, where the platform style
// draws its outline darker than the window.
class QORControlStyle : public QProxyStyle {
    Q_OBJECT
public:
    QORControlStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Makes this the application's style (once; later calls do nothing).
    static void install();
};
