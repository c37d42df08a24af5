#pragma once

// Corner radii, in logical pixels.
namespace QORRadius {
inline constexpr double xs = 4;
inline constexpr double lg = 12;
inline constexpr double sm = 6;
inline constexpr double md = 8;
} // namespace QORRadius
