#pragma once
#include "SharedUI/QORAppearance.h"

#include <QColor>

// A colour with a light and a dark value; color() resolves it against the
// process-wide appearance at the moment of drawing, so widgets that read it in
// paintEvent follow a switch of appearance without being rebuilt.
class QORDynamicColor {
public:
    QORDynamicColor(const QColor& light, const QColor& dark) : light(light), dark(dark) {}

    QColor light;
    QColor dark;

    QColor color() const;
    // The resolved colour with its opacity multiplied by `opacity`.
    QColor color(qreal opacity) const;
    QColor colorFor(QORColorScheme scheme) const { return resolve(scheme, light, dark); }

    const QColor& platformLight() const { return light; }
    const QColor& platformDark() const { return dark; }

    static QColor resolve(QORColorScheme appearance, const QColor& light, const QColor& dark);

    bool operator==(const QORDynamicColor&) const = default;
};

// `color` at `opacity` times its own alpha.
QColor qorWithOpacity(QColor color, qreal opacity);
