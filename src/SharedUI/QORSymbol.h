#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;
class QORDynamicColor;

// Symbol names ("arrow.down.circle") are data throughout the application; this
// lookup draws each one from the bundled icon set, recoloured to a tint. Names
// it does not know draw a neutral placeholder instead of failing.
class QORSymbol {
public:
    // An icon in a fixed tint; the disabled mode draws the tint at reduced opacity.
    static QIcon icon(const QString& symbolName, const QColor& tint);
    // An icon whose tint follows the light or dark appearance at each draw.
    static QIcon icon(const QString& symbolName, const QORDynamicColor& tint);

    // A square pixmap of `size` logical pixels, rendered for the given device pixel ratio.
    static QPixmap pixmap(const QString& symbolName, int size, const QColor& tint,
                          qreal devicePixelRatio = 1.0);

    // Draws the symbol centred in `rect` (square of the smaller side) at the painter's resolution.
    static void paint(QPainter& painter, const QRectF& rect, const QString& symbolName,
                      const QColor& tint);

    static bool isKnown(const QString& symbolName);
    // Resource path of the file that draws the symbol (the placeholder for unknown names).
    static QString resourcePath(const QString& symbolName);
    static QStringList knownNames();
};
