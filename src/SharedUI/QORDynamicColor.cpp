/*
 * Picks the light or dark value from the shared appearance state on each call, and scales alpha
 * for translucent variants.
 */
#include "SharedUI/QORDynamicColor.h"

QColor QORDynamicColor::color() const
{
    return resolve(QORAppearanceState::instance().colorScheme(), light, dark);
}

QColor QORDynamicColor::color(qreal opacity) const
{
    return qorWithOpacity(color(), opacity);
}

QColor QORDynamicColor::resolve(QORColorScheme appearance, const QColor& light, const QColor& dark)
{
    return appearance == QORColorScheme::dark ? dark : light;
}

QColor qorWithOpacity(QColor color, qreal opacity)
{
    // Multiplies rather than replaces: alpha 0.8 at opacity 0.5 becomes 0.4.
    color.setAlphaF(float(qBound(0.0, color.alphaF() * opacity, 1.0)));
    return color;
}
