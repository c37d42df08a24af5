#pragma once
#include "ImageTools/ImageMetadata.h"
#include "Modules/ExifModule.h"

#include <QByteArray>

// Shared between ImageMetadata (the value and its EXIF edits through the
// EXIF module) and ImageMetadataBlocks (the blocks inside each container
// format). Internal to ImageTools.
namespace imagemeta {

inline const QByteArray exifHeader("Exif\0\0", 6);
inline const QByteArray xmpJpegHeader("http://ns.adobe.com/xap/1.0/\0", 29);
inline const QByteArray photoshopHeader("Photoshop 3.0\0", 14);
inline const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr int xmpTiffTag = 700;
constexpr int iptcTiffTag = 33723;
constexpr int exifPointerTag = 34665;
constexpr int gpsPointerTag = 34853;
constexpr int interopPointerTag = 40965;

constexpr int orientationTag = 274;

// The EXIF module, or nothing when it cannot be opened (said once in the log;
// ImageMetadata::unavailableReason() tells the user).
const ExifModuleTable* exifModule();
// Tags that describe the source's pixel layout (size, strips, tiles).
bool isPixelTag(ExifDirectory directory, int tag);

// Each reader fills the blocks the bytes carry; each writer puts the given
// blocks in place of the old ones, false when they do not fit the format.
void readJpeg(const QByteArray& b, ImageMetadata::Comments& comments, QByteArray& exif, QByteArray& xmp,
              QByteArray& iptc);
bool writeJpeg(QByteArray& b, const QByteArray& exif, const QByteArray& xmp, const QByteArray& iptc);
void readPng(const QByteArray& b, QByteArray& exif, QByteArray& xmp);
bool writePng(QByteArray& b, const QByteArray& exif, const QByteArray& xmp);
void readWebp(const QByteArray& b, QByteArray& exif, QByteArray& xmp);
bool writeWebp(QByteArray& b, const QByteArray& exif, const QByteArray& xmp);
void readTiff(const QByteArray& b, QByteArray& exif, QByteArray& xmp, QByteArray& iptc);
bool writeTiff(QByteArray& b, const QByteArray& exifBlock, const QByteArray& xmp, const QByteArray& iptc);

} // namespace imagemeta
