/*
 * Works out the output size for a resize and rotation request and draws the result. The rotation
 * is first snapped to a quarter turn, which decides whether the sides swap before the resize rule
 * runs. Drawing reuses that same size calculation to return early when nothing changes, to refuse
 * oversized results and to derive the scaling size, so predicted and drawn sizes agree.
 */
#include "ImageTools/ImageTransformOptions.h"

#include <QTransform>

#include <cmath>
#include <limits>

namespace {
// Rounds halves away from zero and raises the result to at least 1. A value
// that does not fit 64 bits saturates; drawing refuses such sizes anyway.
qint64 scaledSide(qint64 side, double scale)
{
    const double value = std::round(double(side) * scale);
    // Negated so that NaN also lands here; converting NaN or a value past the 64-bit range to
    // qint64 is undefined.
    if (!(value < 9.2e18))
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(1, qint64(value));
}
} // namespace

qint64 ImageTransformOptions::normalizedRotation(qint64 degrees)
{
    // 45 gives 0.5, rounds to 1 and becomes 90; -45 rounds to -1 and becomes 270.
    const double quarters = std::round(double(degrees) / 90.0);
    // Reduce the quarter count first so an enormous angle cannot overflow.
    const qint64 q = qint64(std::fmod(quarters, 4.0));
    qint64 r = (q * 90) % 360;
    // The remainder keeps the sign of its dividend: -90 arrives here as -90 and leaves as 270.
    if (r < 0)
        r += 360;
    return r;
}

ImageDimensions ImageTransformOptions::targetDimensions(qint64 width, qint64 height) const
{
    // Also keeps the divisions below from dividing by zero.
    if (width < 1 || height < 1)
        return {1, 1};
    const qint64 r = normalizedRotation(rotation);
    const bool swap = r == 90 || r == 270;
    const qint64 W = swap ? height : width;
    const qint64 H = swap ? width : height;

    double scale = 0;
    switch (resize.kind) {
    case ResizeMode::Kind::none:
        return {W, H};
    case ResizeMode::Kind::fitWithin:
        if (resize.width < 1 || resize.height < 1)
            return {W, H};
        // Fitting never enlarges, unlike the width and percentage rules.
        if (W <= resize.width && H <= resize.height)
            return {W, H};
        // The smaller ratio keeps both sides inside the box: 4000×3000 turned by 90 is 3000×4000,
        // and a 1500×1500 box gives min(0.5, 0.375), so 1125×1500.
        scale = std::min(double(resize.width) / double(W), double(resize.height) / double(H));
        break;
    case ResizeMode::Kind::exactWidth:
        if (resize.width < 1)
            return {W, H};
        scale = double(resize.width) / double(W);
        break;
    case ResizeMode::Kind::percentage:
        if (resize.percent < 1)
            return {W, H};
        scale = double(resize.percent) / 100.0;
        break;
    }
    return {scaledSide(W, scale), scaledSide(H, scale)};
}

bool ImageTransformOptions::turnsPixels() const
{
    return normalizedRotation(rotation) != 0 || flipHorizontal || flipVertical;
}

bool ImageTransformOptions::changesPixels(qint64 width, qint64 height) const
{
    // Size alone is not enough: a half turn or a mirroring keeps the dimensions.
    return turnsPixels() || targetDimensions(width, height) != ImageDimensions{width, height};
}

std::optional<QImage> ImageTransformOptions::apply(const QImage& image) const
{
    if (image.isNull())
        return std::nullopt;
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (!changesPixels(w, h))
        return image;

    const qint64 r = normalizedRotation(rotation);
    const ImageDimensions target = targetDimensions(w, h);
    // Sides are tested first, so the product is only formed from values up to 65535 and cannot
    // overflow, even after saturation.
    if (target.width > maxSide || target.height > maxSide || target.width * target.height > maxPixels)
        return std::nullopt;
    // Scale to the size before turning, then turn by whole quarters (exact),
    // then mirror the upright result: a horizontal flip always swaps the
    // finished image's left and right, whatever the rotation.
    const bool swap = r == 90 || r == 270;
    // A target of 1125×1500 with a 90 degree turn is scaled to 1500×1125 first.
    const int sw = int(swap ? target.height : target.width);
    const int sh = int(swap ? target.width : target.height);

    QImage out = image;
    // Premultiplied colour keeps smooth scaling from bleeding the hidden colour of transparent
    // pixels into edges.
    const QImage::Format working =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (out.format() != working)
        out = out.convertToFormat(working);
    if (out.isNull())
        return std::nullopt;
    if (sw != w || sh != h)
        out = out.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!out.isNull() && r != 0)
        out = out.transformed(QTransform().rotate(double(r)), Qt::FastTransformation);
    if (!out.isNull() && (flipHorizontal || flipVertical))
        out = out.mirrored(flipHorizontal, flipVertical);
    if (out.isNull())
        return std::nullopt;
    return out;
}
