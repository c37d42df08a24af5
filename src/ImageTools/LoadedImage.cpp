#include "ImageTools/LoadedImage.h"

#include "ImageTools/HeifCodec.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>
#include <mutex>

namespace {
QByteArray canonicalType(QByteArray format)
{
    format = format.toLower();
    if (format == "jpg")
        return "jpeg";
    if (format == "tif")
        return "tiff";
    return format;
}

bool isLossy(const QByteArray& type)
{
    return type == "jpeg" || type == "heic";
}

std::optional<QImage> readWithQt(QIODevice* device, QByteArray* type)
{
    QImageReader reader(device);
    reader.setAutoTransform(false);
    const QByteArray format = canonicalType(reader.format());
    if (format.isEmpty())
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (type)
        *type = format;
    return image;
}
} // namespace

std::optional<QImage> decodeImage(const QByteArray& bytes, QByteArray* type)
{
    if (auto heif = HeifCodec::typeOf(bytes.left(64))) {
        auto image = HeifCodec::decode(bytes);
        if (image && type)
            *type = *heif;
        return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readWithQt(&buffer, type);
}

std::expected<LoadedImage, ImageFileError> LoadedImage::load(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(ImageFileError::unreadable);

    LoadedImage out;
    out.path = path;
    const QByteArray head = file.peek(64);
    if (auto heif = HeifCodec::typeOf(head)) {
        // libheif wants the whole file in memory; it places the pixels
        // upright itself, so an orientation tag no longer applies to them.
        const QByteArray bytes = file.readAll();
        auto image = HeifCodec::decode(bytes);
        if (!image)
            return std::unexpected(ImageFileError::unreadable);
        out.image = *image;
        out.sourceType = *heif;
        out.metadata = ImageMetadata::read(path);
        if (out.metadata.orientation() > 1)
            out.metadata = out.metadata.withOrientationReset();
    } else {
        QByteArray type;
        auto image = readWithQt(&file, &type);
        if (!image)
            return std::unexpected(ImageFileError::unreadable);
        out.image = *image;
        out.sourceType = type;
        out.metadata = ImageMetadata::read(path);
    }
    ImageMetadata::Comments comments;
    for (const QString& key : out.image.textKeys())
        comments.append({key, out.image.text(key)});
    out.metadata = out.metadata.withComments(comments);
    out.dimensions = {out.image.width(), out.image.height()};
    const qint64 size = QFileInfo(path).size();
    out.byteSize = size > 0 ? size : 0;
    return out;
}

std::expected<QByteArray, ImageFileError> encodeImage(const QImage& image, const QByteArray& type,
                                                      std::optional<double> quality, const ImageMetadata& metadata)
{
    if (image.isNull())
        return std::unexpected(ImageFileError::encodeFailed);
    if (type == "heic" || type == "heif") {
        auto bytes = HeifCodec::encode(image, quality, metadata);
        if (!bytes)
            return std::unexpected(ImageFileError::encodeFailed);
        return *bytes;
    }
    if (!QImageWriter::supportedImageFormats().contains(type))
        return std::unexpected(ImageFileError::unsupportedFormat);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, type);
    if (quality)
        writer.setQuality(int(std::lround(std::clamp(*quality, 0.0, 1.0) * 100.0)));
    if (type == "tiff")
        writer.setCompression(1); // LZW: lossless, and far smaller than raw strips
    QImage pixels = image;
    if (type == "jpeg" && pixels.hasAlphaChannel()) {
        // JPEG has no alpha: flatten transparent areas onto white rather than
        // black, in the image's own colour space (white is white in any of them).
        QImage flat(pixels.size(), QImage::Format_RGB32);
        if (flat.isNull())
            return std::unexpected(ImageFileError::encodeFailed);
        flat.fill(Qt::white);
        QImage src = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < flat.height(); ++y) {
            auto* d = reinterpret_cast<QRgb*>(flat.scanLine(y));
            const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            for (int x = 0; x < flat.width(); ++x) {
                const int a = qAlpha(s[x]);
                d[x] = qRgb(qRed(s[x]) + (255 - a), qGreen(s[x]) + (255 - a), qBlue(s[x]) + (255 - a));
            }
        }
        flat.setColorSpace(pixels.colorSpace());
        flat.setDotsPerMeterX(pixels.dotsPerMeterX());
        flat.setDotsPerMeterY(pixels.dotsPerMeterY());
        pixels = flat;
    }
    // The encoder writes an image's text entries into the file (PNG text
    // chunks, JPEG comments): it gets only the comments that are kept, on a
    // view of the same pixels.
    QImage bare(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), pixels.format());
    bare.setColorSpace(pixels.colorSpace());
    bare.setColorTable(pixels.colorTable());
    bare.setDotsPerMeterX(pixels.dotsPerMeterX());
    bare.setDotsPerMeterY(pixels.dotsPerMeterY());
    for (const auto& [key, value] : metadata.comments())
        bare.setText(key, value);
    if (!writer.write(bare))
        return std::unexpected(ImageFileError::encodeFailed);
    buffer.close();
    if (!metadata.isEmpty())
        metadata.writeInto(bytes); // a container without metadata support keeps the pixels alone
    return bytes;
}

std::expected<QByteArray, ImageFileError> LoadedImage::encoded(const ImageTransformOptions& options) const
{
    const auto drawn = options.apply(image);
    if (!drawn)
        return std::unexpected(ImageFileError::encodeFailed);

    QByteArray type;
    switch (options.format) {
    case OutputFormat::keep:
        if (!sourceType)
            return std::unexpected(ImageFileError::unsupportedFormat);
        type = *sourceType;
        break;
    case OutputFormat::png:
        type = "png";
        break;
    case OutputFormat::jpeg:
        type = "jpeg";
        break;
    case OutputFormat::heic:
        type = "heic";
        break;
    case OutputFormat::tiff:
        type = "tiff";
        break;
    }
    if (type == "avif")
        return std::unexpected(ImageFileError::unsupportedFormat);

    // Stripped output carries nothing beside the pixels: no EXIF, GPS, IPTC,
    // XMP or comments.
    ImageMetadata kept;
    if (!options.stripMetadata) {
        kept = metadata.withoutPixelKeys();
        // Turned pixels are already upright: a kept orientation tag would
        // make viewers turn them a second time.
        if (options.turnsPixels() && kept.orientation() > 1)
            kept = kept.withOrientationReset();
    }
    std::optional<double> quality;
    if (isLossy(type)) {
        const double q = std::isnan(options.quality) ? 0.0 : options.quality;
        quality = std::clamp(q, 0.0, 1.0);
    }
    return encodeImage(*drawn, type, quality, kept);
}

QString outputFileName(const QString& sourcePath, OutputFormat format)
{
    const QFileInfo info(sourcePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    QString extension;
    switch (format) {
    case OutputFormat::keep:
        extension = hasExtension ? name.mid(dot + 1).toLower() : QStringLiteral("png");
        break;
    case OutputFormat::png:
        extension = QStringLiteral("png");
        break;
    case OutputFormat::jpeg:
        extension = QStringLiteral("jpg");
        break;
    case OutputFormat::heic:
        extension = QStringLiteral("heic");
        break;
    case OutputFormat::tiff:
        extension = QStringLiteral("tiff");
        break;
    }
    return base + QLatin1Char('.') + extension;
}

void LoadedImage::applyDecodingLimit()
{
    QImageReader::setAllocationLimit(decodingLimitMegabytes);
}
