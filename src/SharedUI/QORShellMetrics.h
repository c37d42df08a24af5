#pragma once

// Sizes shared by the activity rail, the segment bar and the status bar.
namespace QORShellMetrics {
inline constexpr double railWidth = 64;
inline constexpr double railIconSize = 18;
inline constexpr double statusBarHeight = 26;
inline constexpr double railIndicatorWidth = 3;
inline constexpr double railIndicatorHeight = 22;
inline constexpr double segmentFontSize = 12.5;
inline constexpr double railLabelWidth = 56;
inline constexpr double segmentBarHeight = 39;
inline constexpr double hairline = 1;
} // namespace QORShellMetrics
