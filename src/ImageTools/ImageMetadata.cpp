#include "ImageTools/ImageMetadata.h"

#include "ImageTools/HeifCodec.h"
#include "ImageTools/ImageMetadataBlocks.h"

#include <QFile>
#include <QRegularExpression>

#include <array>
#include <cstdlib>
#include <cstring>

// EXIF is parsed, edited and written by libexif. The containers around it
// (JPEG segments, PNG chunks, WebP chunks, TIFF directories) are small
// formats handled in ImageMetadataBlocks; HEIC goes through libheif.
struct ImageMetadata::Data {
    QByteArray exif; // TIFF-structured ("II*\0…" or "MM\0*…"), as libexif wrote it
    QByteArray xmp;  // the XMP packet
    QByteArray iptc; // IPTC-IIM records
    Comments comments;
};

namespace imagemeta {

// ---- libexif ----

// Loads TIFF-structured EXIF bytes without any "fixing": unknown tags and
// maker notes are kept as they are.
ExifPtr loadExif(const QByteArray& tiff)
{
    if (tiff.size() < 8)
        return {};
    ExifPtr data(exif_data_new());
    if (!data)
        return {};
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    const QByteArray framed = exifHeader + tiff;
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(framed.constData()),
                        unsigned(framed.size()));
    return data;
}

bool hasEntries(ExifData* data)
{
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        if (data->ifd[i] && data->ifd[i]->count > 0)
            return true;
    }
    return false;
}

// TIFF-structured bytes of the data; empty when it holds nothing.
QByteArray saveExif(ExifData* data)
{
    if (!data || !hasEntries(data))
        return {};
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &bytes, &size);
    QByteArray out;
    if (bytes && size > 6 && std::memcmp(bytes, exifHeader.constData(), 6) == 0)
        out = QByteArray(reinterpret_cast<const char*>(bytes) + 6, qsizetype(size) - 6);
    std::free(bytes);
    return out;
}

// Re-parses what a file carried, so only data libexif understands is kept.
QByteArray normalisedExif(const QByteArray& tiff)
{
    ExifPtr data = loadExif(tiff);
    return data ? saveExif(data.get()) : QByteArray();
}

bool isPixelTag(ExifIfd ifd, int tag)
{
    static const std::array<int, 27> ifd0Tags = {
        254, 255, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 317,
        320, 322, 323, 324, 325, 330, 338, 339, 513, 514, 34675, 40962, 40963};
    if (ifd == EXIF_IFD_EXIF)
        return tag == 40962 || tag == 40963; // PixelXDimension, PixelYDimension
    if (ifd == EXIF_IFD_0)
        return std::find(ifd0Tags.begin(), ifd0Tags.end(), tag) != ifd0Tags.end();
    return false;
}

// ---- XMP packet edits ----

QByteArray withoutXmpProperties(QByteArray xmp, const QString& names)
{
    const QString pattern = QStringLiteral(R"(\s(?:exif|tiff):(?:%1)="[^"]*"|<((?:exif|tiff):(?:%1))>.*?</\1>|<(?:exif|tiff):(?:%1)\s*/>)")
                                .arg(names);
    const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
    QString text = QString::fromUtf8(xmp);
    text.remove(re);
    return text.toUtf8();
}

} // namespace imagemeta

using namespace imagemeta;

ImageMetadata::ImageMetadata() : m_data(std::make_shared<Data>()) {}
ImageMetadata::~ImageMetadata() = default;
ImageMetadata::ImageMetadata(const ImageMetadata&) = default;
ImageMetadata& ImageMetadata::operator=(const ImageMetadata&) = default;

ImageMetadata ImageMetadata::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Mapped, not read: a TIFF's directories may lie anywhere in a large file.
    const qint64 size = file.size();
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (!mapped)
        return {};
    ImageMetadata out = fromBytes(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size)));
    file.unmap(mapped);
    return out;
}

ImageMetadata ImageMetadata::fromBytes(const QByteArray& bytes)
{
    auto data = std::make_shared<Data>();
    QByteArray exif;
    if (bytes.startsWith("\xFF\xD8")) {
        readJpeg(bytes, data->comments, exif, data->xmp, data->iptc);
    } else if (bytes.startsWith(pngSignature)) {
        readPng(bytes, exif, data->xmp);
    } else if (bytes.startsWith("RIFF")) {
        readWebp(bytes, exif, data->xmp);
    } else if (bytes.startsWith("II") || bytes.startsWith("MM")) {
        readTiff(bytes, exif, data->xmp, data->iptc);
    } else if (HeifCodec::typeOf(bytes.left(64))) {
        HeifCodec::metadataBlocks(bytes, &exif, &data->xmp);
    }
    data->exif = normalisedExif(exif);
    // Deep copies: the bytes may be a mapping that ends soon.
    data->xmp = QByteArray(data->xmp.constData(), data->xmp.size());
    data->iptc = QByteArray(data->iptc.constData(), data->iptc.size());
    ImageMetadata out;
    out.m_data = data;
    return out;
}

bool ImageMetadata::isEmpty() const
{
    return m_data->exif.isEmpty() && m_data->iptc.isEmpty() && m_data->xmp.isEmpty();
}

bool ImageMetadata::hasGps() const
{
    ExifPtr data = loadExif(m_data->exif);
    return data && data->ifd[EXIF_IFD_GPS] && data->ifd[EXIF_IFD_GPS]->count > 0;
}

int ImageMetadata::orientation() const
{
    ExifPtr data = loadExif(m_data->exif);
    if (!data)
        return 0;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2)
        return 0;
    return exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
}

const ImageMetadata::Comments& ImageMetadata::comments() const
{
    return m_data->comments;
}

ImageMetadata ImageMetadata::withComments(const Comments& comments) const
{
    auto data = std::make_shared<Data>(*m_data);
    data->comments.clear();
    for (const auto& [key, value] : comments) {
        // Metadata that Qt hands over as text is carried by the blocks above.
        if (key.startsWith(QLatin1String("XML:com.adobe.xmp")) || key.startsWith(QLatin1String("Raw profile type")))
            continue;
        data->comments.append({key, value});
    }
    ImageMetadata out;
    out.m_data = data;
    return out;
}

ImageMetadata ImageMetadata::withoutPixelKeys() const
{
    auto data = std::make_shared<Data>(*m_data);
    if (ExifPtr exif = loadExif(data->exif)) {
        for (ExifIfd ifd : {EXIF_IFD_0, EXIF_IFD_EXIF}) {
            ExifContent* content = exif->ifd[ifd];
            for (unsigned i = content ? content->count : 0; i-- > 0;) {
                if (isPixelTag(ifd, content->entries[i]->tag))
                    exif_content_remove_entry(content, content->entries[i]);
            }
        }
        // The thumbnail and its directory describe the source's pixels.
        ExifContent* thumbnail = exif->ifd[EXIF_IFD_1];
        while (thumbnail && thumbnail->count > 0)
            exif_content_remove_entry(thumbnail, thumbnail->entries[thumbnail->count - 1]);
        if (exif->data) {
            std::free(exif->data);
            exif->data = nullptr;
            exif->size = 0;
        }
        data->exif = saveExif(exif.get());
    }
    if (!data->xmp.isEmpty())
        data->xmp = withoutXmpProperties(data->xmp, QStringLiteral("PixelXDimension|PixelYDimension|ImageWidth|ImageLength|"
                                                                   "BitsPerSample|Compression|PhotometricInterpretation|"
                                                                   "SamplesPerPixel|PlanarConfiguration"));
    ImageMetadata out;
    out.m_data = data;
    return out;
}

ImageMetadata ImageMetadata::withOrientationReset() const
{
    auto data = std::make_shared<Data>(*m_data);
    if (ExifPtr exif = loadExif(data->exif)) {
        ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        if (entry && entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
            exif_set_short(entry->data, exif_data_get_byte_order(exif.get()), 1);
            data->exif = saveExif(exif.get());
        }
    }
    if (!data->xmp.isEmpty()) {
        QString text = QString::fromUtf8(data->xmp);
        text.replace(QRegularExpression(QStringLiteral(R"(tiff:Orientation="\d+")")), QStringLiteral("tiff:Orientation=\"1\""));
        text.replace(QRegularExpression(QStringLiteral(R"(<tiff:Orientation>\s*\d+\s*</tiff:Orientation>)")),
                     QStringLiteral("<tiff:Orientation>1</tiff:Orientation>"));
        data->xmp = text.toUtf8();
    }
    ImageMetadata out;
    out.m_data = data;
    return out;
}

bool ImageMetadata::writeInto(QByteArray& fileBytes) const
{
    const Data& d = *m_data;
    if (fileBytes.startsWith("\xFF\xD8"))
        return writeJpeg(fileBytes, d.exif, d.xmp, d.iptc);
    if (fileBytes.startsWith(pngSignature))
        return writePng(fileBytes, d.exif, d.xmp);
    if (fileBytes.startsWith("RIFF"))
        return writeWebp(fileBytes, d.exif, d.xmp);
    if (fileBytes.startsWith("II") || fileBytes.startsWith("MM"))
        return writeTiff(fileBytes, d.exif, d.xmp, d.iptc);
    return false;
}

QByteArray ImageMetadata::exifBlock() const
{
    return m_data->exif;
}

QByteArray ImageMetadata::xmpPacket() const
{
    return m_data->xmp;
}
