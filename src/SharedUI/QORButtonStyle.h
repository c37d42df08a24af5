#pragma once
#include "SharedUI/QORDynamicColor.h"

#include <QFont>
#include <QString>

#include <optional>

class QPainter;
class QRectF;

// The five values that tell the four button styles apart.
struct QORButtonPalette {
    QORDynamicColor fill;
    QORDynamicColor foreground;
    std::optional<QORDynamicColor> border;
    double hoverHighlight = 0;
    QFont::Weight weight = QFont::Normal;
};

// The shared body every kit button is drawn with: fill, hover wash, press
// shade, label and inner outline, dimmed as a whole when disabled.
namespace QORButtonBody {
inline constexpr double radius = 7;
inline constexpr double horizontalPadding = 14;
inline constexpr double verticalPadding = 7;
inline constexpr double disabledOpacity = 0.55;
inline constexpr double pressScale = 0.97;

struct State {
    bool enabled = true;
    bool pressed = false;
    // 0..1, eased by the widget.
    double hover = 0;
    bool reduceMotion = false;
};

QFont labelFont(const QORButtonPalette& palette);
// The standard gray a disabled button is filled with (at 0.22).
QColor disabledGray();
// The label's colour before the whole button's opacity: the style's
// foreground while enabled, the page's text colour while disabled.
QColor labelColor(const QORButtonPalette& palette, bool enabled);
void paint(QPainter& painter, const QRectF& rect, const QORButtonPalette& palette, const State& state,
           const QString& text, const QString& symbol = {});
} // namespace QORButtonBody

enum class QORButtonStyle { primary, secondary, tertiary, danger };

namespace QORPrimaryButtonStyle { const QORButtonPalette& palette(); }
namespace QORSecondaryButtonStyle { const QORButtonPalette& palette(); }
namespace QORTertiaryButtonStyle { const QORButtonPalette& palette(); }
namespace QORDangerButtonStyle { const QORButtonPalette& palette(); }

const QORButtonPalette& qorButtonPalette(QORButtonStyle style);
