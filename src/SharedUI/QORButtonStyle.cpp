/*
 * Turns a button style into a palette and paints the whole button from that palette and a small
 * state struct. The widget supplies rectangle, state, text and symbol; nothing about a particular
 * button is kept here. Painting goes in layers: fill, hover wash, press shade, label, outline.
 * Colours stay light/dark pairs in the palettes and are resolved during painting, so a change of
 * appearance needs only a repaint.
 */
#include "SharedUI/QORButtonStyle.h"

#include "SharedUI/QORSemantic.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

// The same colour in both appearances, for tints that do not follow the switch.
QORDynamicColor fixed(const QColor& c)
{
    return QORDynamicColor(c, c);
}

QORDynamicColor withOpacity(const QORDynamicColor& d, qreal opacity)
{
    return QORDynamicColor(qorWithOpacity(d.light, opacity), qorWithOpacity(d.dark, opacity));
}

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// Built on the first call and shared from then on, as in the three styles below. Caching is
// possible because the palette holds colour pairs, not resolved colours.
const QORButtonPalette& QORPrimaryButtonStyle::palette()
{
    static const QORButtonPalette p{QORTheme::brandBlue(), QORSemantic::onAccent(),
                                    fixed(QColor::fromRgbF(1, 1, 1, 0.18f)), 0.14, QFont::DemiBold};
    return p;
}

const QORButtonPalette& QORSecondaryButtonStyle::palette()
{
    static const QORButtonPalette p{withOpacity(QORTheme::surface(), 0.6), QORTheme::textPrimary(),
                                    QORTheme::border(), 0.12, QFont::Medium};
    return p;
}

const QORButtonPalette& QORTertiaryButtonStyle::palette()
{
    static const QORButtonPalette p{fixed(Qt::transparent), QORTheme::textPrimary(), QORTheme::border(), 0.1,
                                    QFont::Normal};
    return p;
}

const QORButtonPalette& QORDangerButtonStyle::palette()
{
    static const QORButtonPalette p{QORTheme::danger(), QORSemantic::onDanger(),
                                    fixed(QColor::fromRgbF(1, 1, 1, 0.16f)), 0.14, QFont::Medium};
    return p;
}

const QORButtonPalette& qorButtonPalette(QORButtonStyle style)
{
    switch (style) {
    case QORButtonStyle::primary: return QORPrimaryButtonStyle::palette();
    case QORButtonStyle::secondary: return QORSecondaryButtonStyle::palette();
    case QORButtonStyle::tertiary: return QORTertiaryButtonStyle::palette();
    // Danger leaves the switch for the return below, which also gives a value outside the enum a
    // palette.
    case QORButtonStyle::danger: break;
    }
    return QORDangerButtonStyle::palette();
}

QFont QORButtonBody::labelFont(const QORButtonPalette& palette)
{
    return QORType::textStyle(QORTextStyle::callout, palette.weight);
}

QColor QORButtonBody::disabledGray()
{
    return QColor(0x8E, 0x8E, 0x93);
}

QColor QORButtonBody::labelColor(const QORButtonPalette& palette, bool enabled)
{
    // A disabled button loses its fill, so a label meant for that fill (white
    // on blue, dark on red) would vanish into the page; it takes the page's
    // own text colour instead and is dimmed with the whole button.
    return enabled ? palette.foreground.color() : QORTheme::textPrimary().color();
}

void QORButtonBody::paint(QPainter& painter, const QRectF& rect, const QORButtonPalette& palette,
                          const State& state, const QString& text, const QString& symbol)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = state.enabled;
    // Multiplies into the painter's opacity, so one that is already faded stays so. The gray fill
    // ends up at 0.22 * 0.55, about 0.12.
    if (!enabled)
        painter.setOpacity(painter.opacity() * disabledOpacity);
    // Scaling works from the origin, so the centre is moved there and back. A body 100 wide
    // shrinks to 97, 1.5 from each side; with reduce motion only the shade below shows the press.
    if (enabled && state.pressed && !state.reduceMotion) {
        const QPointF c = rect.center();
        painter.translate(c);
        painter.scale(pressScale, pressScale);
        painter.translate(-c);
    }
    const QPainterPath shape = rounded(rect, radius);
    painter.fillPath(shape, enabled ? palette.fill.color() : qorWithOpacity(disabledGray(), 0.22));
    // The eased hover value scales the wash: halfway in, a highlight of 0.14 is drawn at 0.07.
    if (enabled && state.hover > 0)
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, float(palette.hoverHighlight * state.hover)));
    if (enabled && state.pressed)
        painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.16f));

    // Label: optional symbol then text, centred.
    const QColor fg = labelColor(palette, enabled);
    const QFont font = labelFont(palette);
    const QFontMetricsF fm(font);
    // QORButton::sizeHint repeats this icon and gap arithmetic; if they differ, the label no
    // longer fits its padding.
    const qreal iconSide = symbol.isEmpty() ? 0 : qRound(fm.height() * 0.95);
    const qreal gap = (!symbol.isEmpty() && !text.isEmpty()) ? 6 : 0;
    const qreal textWidth = fm.horizontalAdvance(text);
    const qreal total = iconSide + gap + textWidth;
    // Icon, gap and text are centred as one block: 15 + 6 + 60 = 81 in a button 120 wide starts at
    // 60 - 40.5 = 19.5.
    qreal x = rect.center().x() - total / 2;
    if (!symbol.isEmpty()) {
        QORSymbol::paint(painter, QRectF(x, rect.center().y() - iconSide / 2, iconSide, iconSide), symbol, fg);
        x += iconSide + gap;
    }
    painter.setFont(font);
    painter.setPen(fg);
    painter.drawText(QRectF(x, rect.top(), textWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, text);

    if (palette.border) {
        QPen pen(enabled ? palette.border->color() : palette.border->color(0.4), 1.0);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide straddles its path, so half a pixel of inset keeps the line inside the
        // body, and the smaller radius keeps the corners concentric.
        painter.drawPath(rounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    }
    painter.restore();
}
