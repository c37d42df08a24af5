#pragma once

// Spacing lengths, in logical pixels. The pairs of equal values are separate
// constants on purpose: they change independently.
namespace QORSpace {
inline constexpr double xxl = 32;
inline constexpr double xl = 24;
inline constexpr double lg = 16;
inline constexpr double cardPadding = 16;
inline constexpr double hero = 36;
inline constexpr double md = 12;
inline constexpr double section = 14;
inline constexpr double pageGutter = 32;
inline constexpr double sm = 8;
inline constexpr double xs = 4;
} // namespace QORSpace
