#pragma once
#include <QFont>

// How a font is drawn besides its size and weight.
enum class QORFontDesign { standard, monospaced, rounded, serif };

// The toolkit-level text styles the components name (headline, callout, …).
enum class QORTextStyle { title3, headline, body, callout, subheadline, caption, caption2 };

// The type scale. Sizes are logical pixels; fonts are the desktop's sans font,
// except metric(), which needs digits of equal width and uses DejaVu Sans.
namespace QORType {
inline constexpr double bodySize = 13;
inline constexpr double captionSize = 11;
inline constexpr double metricSize = 10.5;
inline constexpr double calloutSize = 12;
inline constexpr double headingSize = 15;
inline constexpr double sectionLabelSize = 10.5;
inline constexpr double titleSize = 20;

QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont make(QFont::Weight weight, double size);
QFont body();
QFont caption();
QFont metric();
QFont metric(double size, QFont::Weight weight);
QFont callout();
QFont heading();
// Built once and shared.
const QFont& sectionLabel();
QFont title();

QFont textStyle(QORTextStyle style, QFont::Weight weight);
QFont textStyle(QORTextStyle style);

// The family for the given design, as installed here.
QString family(QORFontDesign design);
} // namespace QORType
