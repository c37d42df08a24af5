#include "ImageTools/LoadedImage.h"

#include "App/Format/QORFormat.h"
#include "ImageTools/HeifCodec.h"
#include "OS/Files.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>
#include <cstring>
#include <limits>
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

// Steps over the chunks to the end chunk. Consulted only when the reader
// failed: libpng refuses a file cut short itself.
bool pngComplete(const uchar* p, qsizetype n)
{
    static constexpr uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 8 || std::memcmp(p, signature, 8) != 0)
        return true;
    qsizetype i = 8;
    while (true) {
        if (i + 8 > n)
            return false;
        const qsizetype length = qsizetype(p[i]) << 24 | qsizetype(p[i + 1]) << 16 | qsizetype(p[i + 2]) << 8 | p[i + 3];
        const bool end = std::memcmp(p + i + 4, "IEND", 4) == 0;
        i += 12 + length;
        if (i > n)
            return false;
        if (end)
            return true;
    }
}

std::expected<QImage, ImageFileError> readWithQt(const QByteArray& bytes, QByteArray* type)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QByteArray format = canonicalType(reader.format());
    if (format.isEmpty())
        return std::unexpected(ImageFileError::unreadable);
    QImage image;
    // A reader that stops part-way may still hand over a full-size image.
    // One that gives up on a file cut short has its reason told: cut short,
    // not "no image".
    if (!reader.read(&image) || image.isNull()) {
        const bool structureEnds =
            imageBytesComplete(bytes, format) &&
            (format != "png" || pngComplete(reinterpret_cast<const uchar*>(bytes.data()), bytes.size()));
        // A file that still ends as its format ends was not cut short: a
        // reader that fails on it met a broken header or index.
        if (imageBytesEndWhole(bytes, format))
            return std::unexpected(ImageFileError::damaged);
        return std::unexpected(structureEnds ? ImageFileError::unreadable : ImageFileError::incomplete);
    }
    // The JPEG, GIF and BMP readers paint what a cut-off file lacks (grey or
    // black rows) and report success; the file's own structure tells.
    if (!imageBytesComplete(bytes, format) && !imageBytesEndWhole(bytes, format))
        return std::unexpected(ImageFileError::incomplete);
    if (type)
        *type = format;
    return image;
}

quint32 le16(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8; }
quint32 le32(const uchar* p) { return le16(p) | le16(p + 2) << 16; }

// Walks the marker segments to the end-of-image marker; the compressed data
// after each start-of-scan runs to the next marker that is not a restart
// marker or a stuffed byte. Everything after the end marker is no concern.
bool jpegComplete(const uchar* p, qsizetype n)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return true;
    qsizetype i = 2;
    while (true) {
        while (i < n && p[i] != 0xFF) // stray bytes between segments are tolerated by decoders
            ++i;
        while (i < n && p[i] == 0xFF)
            ++i;
        if (i >= n)
            return false;
        const uchar marker = p[i++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (i + 2 > n)
            return false;
        const qsizetype length = qsizetype(p[i]) << 8 | p[i + 1];
        if (length < 2 || i + length > n)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] != 0x00 && p[i + 1] != 0xFF && (p[i + 1] < 0xD0 || p[i + 1] > 0xD7)))
            ++i;
        if (i + 1 >= n)
            return false;
    }
}

// Steps over the blocks to the end of the first image's data.
bool gifComplete(const uchar* p, qsizetype n)
{
    if (n < 13 || std::memcmp(p, "GIF", 3) != 0)
        return true;
    const auto skipSubBlocks = [p, n](qsizetype& i) {
        while (i < n) {
            const qsizetype size = p[i++];
            if (size == 0)
                return true;
            i += size;
        }
        return false;
    };
    qsizetype i = 13 + ((p[10] & 0x80) ? 3 * (qsizetype(2) << (p[10] & 7)) : 0);
    while (i < n) {
        const uchar block = p[i++];
        if (block == 0x21) { // extension: label, then data blocks
            ++i;
            if (!skipSubBlocks(i))
                return false;
        } else if (block == 0x2C) { // image: descriptor, colour table, code size, data blocks
            if (i + 9 > n)
                return false;
            const uchar packed = p[i + 8];
            i += 9 + ((packed & 0x80) ? 3 * (qsizetype(2) << (packed & 7)) : 0) + 1;
            return i <= n && skipSubBlocks(i);
        } else {
            return true; // a trailer or a byte the reader judges itself
        }
    }
    return false;
}

// The pixel rows the headers promise must be in the file.
bool bmpComplete(const uchar* p, qsizetype n)
{
    if (n < 2 || p[0] != 'B' || p[1] != 'M')
        return true;
    if (n < 30)
        return false;
    const qint64 offset = le32(p + 10);
    const quint32 header = le32(p + 14);
    qint64 width = 0, height = 0, bits = 0, compression = 0, imageSize = 0;
    if (header == 12) {
        width = le16(p + 18);
        height = le16(p + 20);
        bits = le16(p + 24);
    } else {
        if (n < 38)
            return false;
        width = qint32(le32(p + 18));
        height = qint32(le32(p + 22));
        bits = le16(p + 28);
        compression = le32(p + 30);
        imageSize = le32(p + 34);
    }
    qint64 needed = offset;
    if (compression == 0 || compression == 3 || compression == 6) { // plain rows, with or without bit fields
        const qint64 row = (std::abs(width) * bits + 31) / 32 * 4;
        const qint64 rows = std::abs(height);
        if (row > 0 && rows > (std::numeric_limits<qint64>::max() - needed) / row)
            return false; // more rows than any file holds
        needed += row * rows;
    }
    else if (compression == 1 || compression == 2) // run-length rows: their byte count is in the header
        needed += imageSize;
    else
        return true;
    return n >= needed;
}
} // namespace

bool imageBytesComplete(QByteArrayView bytes, const QByteArray& type)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    if (type == "jpeg")
        return jpegComplete(p, bytes.size());
    if (type == "gif")
        return gifComplete(p, bytes.size());
    if (type == "bmp")
        return bmpComplete(p, bytes.size());
    return true;
}

bool imageBytesEndWhole(QByteArrayView bytes, const QByteArray& type)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    qsizetype n = bytes.size();
    if (type == "jpeg") {
        // Some writers pad the file after the end-of-image marker.
        while (n > 0 && p[n - 1] == 0x00)
            --n;
        return n >= 4 && p[n - 2] == 0xFF && p[n - 1] == 0xD9;
    }
    if (type == "png") {
        static constexpr uchar end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        return n >= 20 && std::memcmp(p + n - 12, end, 12) == 0;
    }
    if (type == "gif")
        return n >= 14 && p[n - 1] == 0x3B;
    if (type == "bmp")
        return n >= 6 && qint64(le32(p + 2)) == qint64(n);
    return false;
}

namespace {
std::expected<QImage, ImageFileError> decodeBytes(const QByteArray& bytes, QByteArray* type)
{
    if (auto heif = HeifCodec::typeOf(bytes.left(64))) {
        auto image = HeifCodec::decode(bytes);
        if (!image)
            return std::unexpected(ImageFileError::unreadable);
        if (type)
            *type = *heif;
        return *image;
    }
    return readWithQt(bytes, type);
}
} // namespace

std::expected<QImage, ImageFileError> decodeImage(const QByteArray& bytes, QByteArray* type)
{
    return decodeBytes(bytes, type);
}

QString incompleteImageSentence(const QString& subject)
{
    return subject + QStringLiteral(" is incomplete: the file ends before its picture does");
}

QString damagedImageSentence(const QString& subject)
{
    return subject + QStringLiteral(" is damaged: the file is whole, but its picture can\u2019t be read from it");
}

std::optional<QString> brokenImageSentence(ImageFileError error, const QString& subject)
{
    if (error == ImageFileError::incomplete)
        return incompleteImageSentence(subject);
    if (error == ImageFileError::damaged)
        return damagedImageSentence(subject);
    return std::nullopt;
}

std::expected<QImage, ImageFileError> readImageFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(ImageFileError::unreadable);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(ImageFileError::unreadable);
    return decodeBytes(bytes, nullptr);
}

std::expected<QImage, QString> readImageFileExplained(const QString& path)
{
    const QString name = QStringLiteral("\u201c%1\u201d").arg(QFileInfo(path).fileName());
    using Kind = os::Files::ReadFailure::Kind;
    // No picture the decoders take is larger than what they may allocate.
    const qint64 limit = qint64(QImageReader::allocationLimit()) << 20;
    const auto read = os::Files::readRegularFile(path, limit > 0 ? limit : std::numeric_limits<qint64>::max());
    if (!read) {
        const os::Files::ReadFailure& failed = read.error();
        const QString reason = QString::fromLocal8Bit(std::strerror(failed.error));
        switch (failed.kind) {
        case Kind::cannotOpen:
            return std::unexpected(QStringLiteral("Couldn\u2019t open %1: %2.").arg(name, reason));
        case Kind::readFailed:
            return std::unexpected(QStringLiteral("Couldn\u2019t read %1: %2.").arg(name, reason));
        case Kind::folder:
            return std::unexpected(QStringLiteral("%1 is a folder, not an image.").arg(name));
        case Kind::notRegular:
            return std::unexpected(
                QStringLiteral("%1 isn\u2019t a regular file, so it can\u2019t be read as an image.").arg(name));
        case Kind::tooLarge:
        case Kind::grewTooLarge:
            return std::unexpected(QStringLiteral("%1 is too large to read as an image: it holds more than %2.")
                                       .arg(name, QORFormat::bytes(limit)));
        }
    }
    const QByteArray& bytes = *read;
    auto image = decodeBytes(bytes, nullptr);
    if (image)
        return std::move(*image);
    // A picture beyond the limit fails like a broken one; its header tells.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    if (limit > 0 && size.isValid() && qint64(size.width()) * size.height() * 4 > limit)
        return std::unexpected(
            QStringLiteral("%1 is too large to read: its picture would take more than %2 of memory.")
                .arg(name, QORFormat::bytes(limit)));
    if (const auto broken = brokenImageSentence(image.error(), name))
        return std::unexpected(*broken + QLatin1Char('.'));
    return std::unexpected(QStringLiteral("%1 isn\u2019t an image this tool can read.").arg(name));
}

std::expected<LoadedImage, ImageFileError> LoadedImage::load(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(ImageFileError::unreadable);

    LoadedImage out;
    out.path = path;
    // Whole in memory: the decoders want it so, and the completeness check
    // reads the same bytes.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(ImageFileError::unreadable);
    QByteArray type;
    auto image = decodeBytes(bytes, &type);
    if (!image)
        return std::unexpected(image.error());
    out.image = std::move(*image);
    out.sourceType = type;
    out.metadata = ImageMetadata::read(path);
    // libheif places the pixels upright itself, so an orientation tag no
    // longer applies to them.
    if (HeifCodec::typeOf(bytes.left(64)) && out.metadata.orientation() > 1)
        out.metadata = out.metadata.withOrientationReset();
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
