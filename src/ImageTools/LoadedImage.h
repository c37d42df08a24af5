#pragma once
#include "ImageTools/ImageMetadata.h"
#include "ImageTools/ImageTransformOptions.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <expected>
#include <optional>

// Why an image could not be read or written. The case names are the texts
// the batch report shows. `incomplete`: the file ends before its picture does
// (a cut-off download or copy). `damaged`: the file is whole but its
// structure is broken (a garbled header), so no picture can be read from it.
enum class ImageFileError { unreadable, unsupportedFormat, encodeFailed, incomplete, damaged };

template <>
struct os::RawEnum<ImageFileError> {
    static constexpr std::pair<ImageFileError, std::string_view> table[] = {
        {ImageFileError::unreadable, "unreadable"},
        {ImageFileError::unsupportedFormat, "unsupportedFormat"},
        {ImageFileError::encodeFailed, "encodeFailed"},
        {ImageFileError::incomplete, "incomplete"},
        {ImageFileError::damaged, "damaged"}};
};

// One decoded image and what is known about its file. Built only by load()
// and never changed afterwards; copies share the pixels.
struct LoadedImage {
    QString path;          // as given to load()
    QImage image;          // the first image, pixels as stored: no orientation applied
    ImageMetadata metadata; // EXIF, GPS, IPTC, XMP and the orientation tag, as the file has them
    ImageDimensions dimensions;
    qint64 byteSize = 0;   // 0 when the size cannot be read
    // "png", "jpeg", "tiff", "webp", "gif", "bmp", "heic", "heif", "avif", …;
    // absent when the reader could not name it.
    std::optional<QByteArray> sourceType;

    // Decodes the file once. Never applies an orientation tag. Large images
    // are allowed up to the limit set by applyDecodingLimit(). A file cut
    // short fails as `incomplete`: some readers fill the missing rows with
    // grey and report success.
    static std::expected<LoadedImage, ImageFileError> load(const QString& path);

    // Photos beyond Qt's default 256 MB decoding limit are everyday; only the
    // absurd is refused. Process-wide: set once at start-up.
    static constexpr int decodingLimitMegabytes = 4096;
    static void applyDecodingLimit();

    // The bytes of the output file under `options`.
    std::expected<QByteArray, ImageFileError> encoded(const ImageTransformOptions& options) const;
};

// Writes `image` as `type` ("png", "jpeg", "tiff", "heic", …). `quality`
// (0…1) only for lossy types; absent leaves the encoder's default. The
// metadata is written as given.
std::expected<QByteArray, ImageFileError> encodeImage(const QImage& image, const QByteArray& type,
                                                      std::optional<double> quality, const ImageMetadata& metadata);

// Decodes image bytes (PNG, JPEG, TIFF, WebP, GIF, BMP, HEIC…) without
// applying an orientation tag; `type` receives the format's name. Bytes that
// stop before the picture does fail as `incomplete`, anything else that is
// no picture as `unreadable`.
std::expected<QImage, ImageFileError> decodeImage(const QByteArray& bytes, QByteArray* type = nullptr);

// The one sentence for a file cut short, said of `subject` ("That image
// file", "“a.jpg”"), without its closing point so a caller may go on.
QString incompleteImageSentence(const QString& subject);
// The same for a whole file whose structure is broken.
QString damagedImageSentence(const QString& subject);
// incompleteImageSentence() or damagedImageSentence() for those two
// errors; nothing for the others, which each page words itself.
std::optional<QString> brokenImageSentence(ImageFileError error, const QString& subject);

// Reads the file at `path` and decodes it as decodeImage() does: `incomplete`
// when it is cut short, `unreadable` when it is no image or cannot be read.
std::expected<QImage, ImageFileError> readImageFile(const QString& path);

// readImageFile() for pages that tell the user why a file gave no picture:
// the failure is one sentence that names the file (a folder, a file that
// cannot be opened with the system's reason, one cut short, a picture larger
// than the decoding limit, one that is no image). Reads the file: never on
// the GUI thread.
std::expected<QImage, QString> readImageFileExplained(const QString& path);

// False when `bytes` of type `type` ("jpeg", "gif", "bmp") end before the
// first picture in them does; true for other types, whose readers fail on
// such files themselves (a PNG that fails so is still told as `incomplete`).
// A file that still ends as its format ends (a JPEG's end-of-image marker, a
// GIF's trailer, a BMP as long as its header says) is not cut short: when
// its structure runs past the end, the structure is what is broken.
bool imageBytesComplete(QByteArrayView bytes, const QByteArray& type);
// Whether `bytes` end as a whole file of `type` does ("jpeg", "png", "gif",
// "bmp"); false for other types.
bool imageBytesEndWhole(QByteArrayView bytes, const QByteArray& type);

// The name of the output file of `sourcePath` under `format`: the source's
// last path component without its extension, a point and the format's
// extension ("jpg" for JPEG; under keep the source's own, lower-cased, or
// "png" without one).
QString outputFileName(const QString& sourcePath, OutputFormat format);
