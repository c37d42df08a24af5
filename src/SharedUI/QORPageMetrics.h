#pragma once

// Page insets and content widths, in logical pixels.
namespace QORPageMetrics {
inline constexpr double padding = 16;
inline constexpr double sectionSpacing = 14;
inline constexpr double readableWidth = 940;
inline constexpr double wideWidth = 1100;
} // namespace QORPageMetrics
