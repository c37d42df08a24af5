#pragma once
#include "OS/RawEnum.h"

#include <QImage>
#include <QString>

#include <optional>

// A pixel size. Sides are 64-bit so arithmetic on enormous requests cannot wrap.
struct ImageDimensions {
    qint64 width = 0;
    qint64 height = 0;
    bool operator==(const ImageDimensions&) const = default;
};

// How the output size is chosen.
struct ResizeMode {
    enum class Kind { none, fitWithin, exactWidth, percentage };
    Kind kind = Kind::none;
    qint64 width = 0;   // fitWithin, exactWidth
    qint64 height = 0;  // fitWithin
    qint64 percent = 0; // percentage

    static ResizeMode none() { return {}; }
    static ResizeMode fitWithin(qint64 width, qint64 height) { return {Kind::fitWithin, width, height, 0}; }
    static ResizeMode exactWidth(qint64 width) { return {Kind::exactWidth, width, 0, 0}; }
    static ResizeMode percentage(qint64 percent) { return {Kind::percentage, 0, 0, percent}; }

    bool operator==(const ResizeMode&) const = default;
};

// The file format written; listed in display order.
enum class OutputFormat { keep, png, jpeg, heic, tiff };

template <>
struct os::RawEnum<OutputFormat> {
    static constexpr std::pair<OutputFormat, std::string_view> table[] = {{OutputFormat::keep, "keep"},
                                                                          {OutputFormat::png, "png"},
                                                                          {OutputFormat::jpeg, "jpeg"},
                                                                          {OutputFormat::heic, "heic"},
                                                                          {OutputFormat::tiff, "tiff"}};
};

// The one set of changes applied to every image of a batch.
struct ImageTransformOptions {
    ResizeMode resize;
    qint64 rotation = 0; // degrees clockwise, any value; snapped to quarter turns when used
    bool flipHorizontal = false;
    bool flipVertical = false;
    OutputFormat format = OutputFormat::keep;
    double quality = 0.85; // 0…1, lossy output only
    bool stripMetadata = false;

    bool operator==(const ImageTransformOptions&) const = default;

    // 0, 90, 180 or 270: the nearest quarter turn, halves away from zero.
    static qint64 normalizedRotation(qint64 degrees);

    // The output size for a source of the given size. Resize rules apply to
    // the image as it stands after rotation.
    ImageDimensions targetDimensions(qint64 width, qint64 height) const;

    // Whether drawing changes the pixels at all (size, rotation or mirroring).
    bool changesPixels(qint64 width, qint64 height) const;
    // Whether the pixels are turned or mirrored (an orientation tag then no longer applies).
    bool turnsPixels() const;

    // The resized, rotated and mirrored image; the very same image when
    // nothing changes; nothing when the output cannot be allocated.
    std::optional<QImage> apply(const QImage& image) const;

    // The largest side and pixel count we draw; beyond them a drawing is refused.
    static constexpr qint64 maxSide = 65535;
    static constexpr qint64 maxPixels = qint64(1) << 29; // 2 GiB of 32-bit pixels
};
