/*
 * Turns colours into text and OKLCH, and reduces a list of pixels to its most frequent colours.
 * Both text forms round through the same byte conversion, so they agree with each other. No state
 * is kept between calls.
 */
#include "Generators/ColorMath.h"

#include <QHash>

#include <algorithm>
#include <cmath>

// Has to cover the same fields as operator==, so that equal colours hash alike.
size_t qHash(const RGBValue& value, size_t seed)
{
    return qHashMulti(seed, value.r, value.g, value.b);
}

// Nothing is clamped: 1.2 gives 306, which hex() would print as three digits, 132.
qint64 ColorMath::channelByte(double component) { return qint64(std::round(component * 255.0)); }

QString ColorMath::hex(const RGBValue& color)
{
    return QStringLiteral("#%1%2%3")
        .arg(channelByte(color.r), 2, 16, QLatin1Char('0'))
        .arg(channelByte(color.g), 2, 16, QLatin1Char('0'))
        .arg(channelByte(color.b), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString ColorMath::rgbString(const RGBValue& color)
{
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(channelByte(color.r))
        .arg(channelByte(color.g))
        .arg(channelByte(color.b));
}

ColorMath::OKLCH ColorMath::oklch(const RGBValue& color)
{
    // The matrices below need linear light, so the sRGB transfer curve is undone first.
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double r = linear(color.r);
    const double g = linear(color.g);
    const double b = linear(color.b);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    const double C = std::sqrt(A * A + B * B);
    // atan2 gives -180 to 180 degrees; negative angles move up a turn, so -90 becomes 270.
    double h = std::atan2(B, A) * 180.0 / M_PI;
    if (h < 0)
        h += 360.0;
    // For greys A and B are little more than rounding noise, so their angle means nothing and is
    // set to 0.
    if (C < 0.0001)
        h = 0;
    return {L, C, h};
}

QList<RGBValue> ColorMath::palette(const QList<RGBValue>& pixels, int count)
{
    if (pixels.isEmpty() || count <= 0)
        return {};
    struct Accumulator {
        double r = 0, g = 0, b = 0, n = 0;
    };
    QHash<int, Accumulator> buckets;
    QList<int> firstSeen; // keeps equal counts in a fixed order
    for (const RGBValue& p : pixels) {
        // Packs three 4-bit levels into one key, which needs components within 0…1. For 0.298,
        // 0.553, 1.0 the levels are 4, 8 and 15, giving 0x48F. Truncation means level 15 takes
        // only a full 1.0.
        const int key = (int(p.r * 15) << 8) | (int(p.g * 15) << 4) | int(p.b * 15);
        auto it = buckets.find(key);
        if (it == buckets.end()) {
            buckets.insert(key, {p.r, p.g, p.b, 1});
            firstSeen.append(key);
        } else {
            it->r += p.r;
            it->g += p.g;
            it->b += p.b;
            it->n += 1;
        }
    }
    std::stable_sort(firstSeen.begin(), firstSeen.end(),
                     [&buckets](int a, int b) { return buckets.value(a).n > buckets.value(b).n; });
    QList<RGBValue> result;
    for (int key : firstSeen.first(std::min<qsizetype>(count, firstSeen.size()))) {
        const Accumulator& a = buckets[key];
        result.append({a.r / a.n, a.g / a.n, a.b / a.n});
    }
    return result;
}
