#pragma once
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORDynamicColor.h"
#include "SharedUI/QORSemantic.h"
#include "SharedUI/QORSignature.h"
#include "SharedUI/QORType.h"

#include <QFont>
#include <QPalette>

#include <optional>

class QPainter;
class QRectF;

// The colours, fonts and backdrop pages read by name. Colour accessors return
// the shared dynamic colour; call color() on it when drawing.
namespace QORTheme {
// The colour accessors are the semantic colours themselves.
using QORSemantic::brandBlue;
using QORSemantic::surface;
using QORSemantic::textPrimary;
using QORSemantic::border;
using QORSemantic::danger;
using QORSemantic::accent;
using QORSemantic::background;
using QORSemantic::backgroundDeep;
using QORSemantic::subtleFill;
using QORSemantic::cardFill;
using QORSemantic::surfaceHighlight;
using QORSemantic::foreground;
using QORSemantic::success;
using QORSemantic::warning;
using QORSemantic::successTint;
using QORSemantic::warningTint;
using QORSemantic::dangerTint;
using QORSemantic::textSecondary;
using QORSemantic::textTertiary;

// The fill of a surface set into the page or a card (editors, lists, value
// rows, inner cards, button bars): in the dark appearance the page darkened
// by `darkOpacity`, in the light one the plain white of a card. A darkened
// page reads as a muddy, disabled gray in the light appearance.
QORDynamicColor insetFill(double darkOpacity);
// The same set into a card, which is already white in the light appearance:
// there the page's own light gray, so the well still shows.
QORDynamicColor wellFill(double darkOpacity);
// A shade laid over something to set it apart (tracks, hovered or pressed
// rows): the page's darkest tone in the dark appearance, its text colour
// faintly in the light one.
QORDynamicColor shade(double opacity);

// Process-wide brand colouring of the backdrop; main thread only.
QORSignature signature();
void setSignature(QORSignature signature);

inline constexpr double cornerRadius = 12;

QFont mono(double size);
QFont monoBody();
QFont monoCallout();
QFont monoCaption();
QFont displayTitle();
QFont font(QORFontDesign design, double size, QFont::Weight weight);

// A named colour of the application's resources ("QORAccent").
std::optional<QORDynamicColor> assetColor(const QString& name);

// The palette standard Qt widgets get in the given appearance, so plain
// line edits, lists and scroll bars sit well on kit surfaces.
QPalette palette(QORColorScheme scheme);

// The gradient and the two glows painted behind every page. The glow radii are
// absolute (520 and 560 px), so a large window keeps them in its corners.
void paintBackdrop(QPainter& painter, const QRectF& rect);
} // namespace QORTheme
