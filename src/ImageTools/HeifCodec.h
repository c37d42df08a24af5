#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

class ImageMetadata;

// HEIC and HEIF through libheif: the formats Qt's own image plug-ins cannot
// read or write. The library lives in a module opened on the first HEIF file.
namespace HeifCodec {
// "heic" for HEVC-coded files, "avif" for AV1, "heif" for other HEIF
// brands; nothing when the bytes are not a HEIF file libheif can read.
std::optional<QByteArray> typeOf(const QByteArray& head);
// A sentence for the user when `head` may be a HEIF file but the module that
// reads them cannot be opened; nothing otherwise.
std::optional<QString> unavailableReason(const QByteArray& head);

// The primary image, upright as the file's own transformations place it.
std::optional<QImage> decode(const QByteArray& bytes);

// HEVC-coded HEIC bytes with the given metadata; `quality` 0…1, or nothing
// for the encoder's default.
// The EXIF (TIFF-structured, without the offset that HEIF puts before it)
// and XMP of the primary image; left empty when absent.
void metadataBlocks(const QByteArray& bytes, QByteArray* exif, QByteArray* xmp);
std::optional<QByteArray> encode(const QImage& image, std::optional<double> quality, const ImageMetadata& metadata);
} // namespace HeifCodec
