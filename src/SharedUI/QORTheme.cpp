/*
 * Derives fonts, fills, the widget palette and the page backdrop from the semantic colours and
 * font families. Fills are returned as light and dark pairs, while palette() resolves one scheme
 * at the call and has to be built again for the other. The signature is the only mutable state:
 * setSignature() just stores it, and paintBackdrop() reads it on each paint, so a change shows at
 * the next repaint.
 */
#include "SharedUI/QORTheme.h"

#include "SharedUI/QORColorToken.h"
#include "SharedUI/QORDynamicColor.h"
#include "SharedUI/QORSemantic.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace {
QORSignature g_signature = QORSignature::none;
} // namespace

QORSignature QORTheme::signature() { return g_signature; }
void QORTheme::setSignature(QORSignature signature) { g_signature = signature; }

QORDynamicColor QORTheme::insetFill(double darkOpacity)
{
    // Zero or less means no fill in either appearance. Without this check the light colour, which
    // ignores darkOpacity, would still be painted.
    if (darkOpacity <= 0)
        return QORDynamicColor(Qt::transparent, Qt::transparent);
    return QORDynamicColor(QORSemantic::surface().light, qorWithOpacity(QORSemantic::background().dark, darkOpacity));
}

QORDynamicColor QORTheme::wellFill(double darkOpacity)
{
    if (darkOpacity <= 0)
        return QORDynamicColor(Qt::transparent, Qt::transparent);
    return QORDynamicColor(QORSemantic::background().light, qorWithOpacity(QORSemantic::background().dark, darkOpacity));
}

// shade(0.2) gives the text colour at 0.1 on light and the background at 0.2 on dark.
QORDynamicColor QORTheme::shade(double opacity)
{
    // Half as strong on light: the same opacity of near-black weighs more
    // on white than on navy.
    return QORDynamicColor(qorWithOpacity(QORSemantic::textPrimary().light, opacity / 2),
                           qorWithOpacity(QORSemantic::background().dark, opacity));
}

QFont QORTheme::mono(double size) { return font(QORFontDesign::monospaced, size, QFont::Normal); }
QFont QORTheme::monoBody() { return mono(13); }
QFont QORTheme::monoCallout() { return mono(12); }
QFont QORTheme::monoCaption() { return mono(11); }
QFont QORTheme::displayTitle() { return font(QORFontDesign::rounded, 20, QFont::DemiBold); }

QFont QORTheme::font(QORFontDesign design, double size, QFont::Weight weight)
{
    // Starting from the system font keeps its pixel-to-point conversion, kerning and hinting (13
    // px becomes 9.75 pt); only the family is then swapped.
    QFont f = QORType::system(size, weight);
    f.setFamily(QORType::family(design));
    // If the family is unavailable, the hint steers Qt towards another fixed-width face.
    if (design == QORFontDesign::monospaced)
        f.setStyleHint(QFont::Monospace);
    return f;
}

std::optional<QORDynamicColor> QORTheme::assetColor(const QString& name)
{
    if (name == QStringLiteral("QORAccent"))
        return QORDynamicColor(QORColorToken::blue600(), QORColorToken::blue400());
    return std::nullopt;
}

QPalette QORTheme::palette(QORColorScheme scheme)
{
    auto c = [scheme](const QORDynamicColor& d) { return d.colorFor(scheme); };
    const bool dark = scheme == QORColorScheme::dark;
    QPalette p;
    const QColor text = c(QORSemantic::textPrimary());
    const QColor secondary = c(QORSemantic::textSecondary());
    const QColor tertiary = c(QORSemantic::textTertiary());
    p.setColor(QPalette::Window, c(QORSemantic::background()));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, dark ? c(QORSemantic::subtleFill()) : QORColorToken::white());
    p.setColor(QPalette::AlternateBase, c(QORSemantic::subtleFill()));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, tertiary);
    p.setColor(QPalette::Button, c(QORSemantic::surface()));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, c(QORSemantic::onAccent()));
    p.setColor(QPalette::Highlight, c(QORSemantic::accent()));
    p.setColor(QPalette::HighlightedText, dark ? QORColorToken::navy950() : QORColorToken::white());
    p.setColor(QPalette::Link, c(QORSemantic::accent()));
    p.setColor(QPalette::LinkVisited, c(QORSemantic::accent()));
    p.setColor(QPalette::ToolTipBase, c(QORSemantic::surface()));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, c(QORSemantic::surfaceHighlight()));
    p.setColor(QPalette::Midlight, c(QORSemantic::surface()));
    p.setColor(QPalette::Mid, c(QORSemantic::border()));
    p.setColor(QPalette::Dark, c(QORSemantic::border()));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    // setColor() without a group writes all groups, so these disabled overrides must come after
    // the general colours or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, tertiary);
    p.setColor(QPalette::Disabled, QPalette::Highlight, secondary);
    return p;
}

void QORTheme::paintBackdrop(QPainter& painter, const QRectF& rect)
{
    painter.save();
    QLinearGradient base(rect.topLeft(), rect.bottomRight());
    base.setColorAt(0, background().color());
    base.setColorAt(1, backgroundDeep().color());
    painter.fillRect(rect, base);

    // Beyond the radius a gradient repeats its last stop, here fully transparent, so filling the
    // whole rect leaves the pixels outside the glow unchanged.
    auto glow = [&](const QColor& colour, qreal opacity, QPointF centre, qreal radius) {
        QRadialGradient g(centre, radius);
        g.setColorAt(0, qorWithOpacity(colour, opacity));
        g.setColorAt(1, qorWithOpacity(colour, 0));
        painter.fillRect(rect, g);
    };
    // The centres scale with the rect: at 1000 by 800 from the origin, the signature glow sits at
    // (850, 40) and the accent glow at (50, 760). Both must follow the opaque-looking base
    // gradient, which would otherwise cover them.
    glow(QORSignatures::accent(g_signature).color(), 0.18,
         QPointF(rect.left() + rect.width() * 0.85, rect.top() + rect.height() * 0.05), 520);
    glow(accent().color(), 0.10,
         QPointF(rect.left() + rect.width() * 0.05, rect.top() + rect.height() * 0.95), 560);
    painter.restore();
}
