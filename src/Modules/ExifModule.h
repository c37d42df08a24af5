#pragma once
#include <QByteArray>

#include <optional>

// The EXIF module (libcorvane-exif.so): the EXIF library is loaded when an
// image's EXIF is first read or edited. See ImageMetadata. Every entry takes
// and gives EXIF as TIFF-structured bytes ("II*\0…" or "MM\0*…"), loaded
// without any "fixing": unknown tags and maker notes are kept as they are.

// The directories of an EXIF block.
enum class ExifDirectory { primary, thumbnail, exif, gps, interoperability };

struct ExifModuleTable {
    static constexpr const char* moduleName = "exif";
    static constexpr const char* entryName = "corvane_exif_module";
    static constexpr const char* feature = "Photo details (EXIF)";
    static constexpr int currentVersion = 1;

    using PixelTagTest = bool (*)(ExifDirectory directory, int tag);

    int version = currentVersion;
    // The block as the library writes it back, keeping only what it
    // understands; empty when it holds nothing or cannot be read.
    QByteArray (*normalised)(const QByteArray& tiff) = nullptr;
    // Whether the GPS directory has any entry.
    bool (*hasGps)(const QByteArray& tiff) = nullptr;
    // The orientation tag (1…8), 0 when absent.
    int (*orientation)(const QByteArray& tiff) = nullptr;
    // The block without the primary and EXIF directories' entries that
    // `isPixelTag` names, and without the thumbnail and its directory.
    // Nothing when the bytes cannot be read.
    std::optional<QByteArray> (*withoutPixelKeys)(const QByteArray& tiff, PixelTagTest isPixelTag) = nullptr;
    // The block with its orientation tag set to 1; nothing when it has none.
    std::optional<QByteArray> (*withOrientationReset)(const QByteArray& tiff) = nullptr;
    // The block written in the given byte order; nothing when it cannot be read.
    std::optional<QByteArray> (*inByteOrder)(const QByteArray& tiff, bool bigEndian) = nullptr;
};
