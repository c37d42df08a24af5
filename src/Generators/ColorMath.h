#pragma once
#include <QHashFunctions>
#include <QList>
#include <QString>

// A colour in sRGB with its transfer curve applied (what a picker shows),
// each component nominally 0…1. No alpha.
struct RGBValue {
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const RGBValue&) const = default;
};

size_t qHash(const RGBValue& value, size_t seed = 0);

// The colour forms the colour tool shows, and palette extraction.
namespace ColorMath {
struct OKLCH {
    double l = 0; // 0…1
    double c = 0;
    double h = 0; // degrees, 0…360
};

// A component as a byte: nearest integer to c × 255, halves away from zero.
qint64 channelByte(double component);
QString hex(const RGBValue& color);       // "#4C8DFF"
QString rgbString(const RGBValue& color); // "rgb(76, 141, 255)"
OKLCH oklch(const RGBValue& color);
// At most `count` colours, the most frequent first: pixels are grouped into
// 16 levels per channel and each group gives its average colour.
QList<RGBValue> palette(const QList<RGBValue>& pixels, int count);
} // namespace ColorMath
