#include "ImageTools/ImageMetadata.h"

#include "ImageTools/HeifCodec.h"
#include "ImageTools/ImageMetadataBlocks.h"
#include "OS/ModuleLoader.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>

// EXIF is parsed, edited and written by the EXIF module. The containers
// around it (JPEG segments, PNG chunks, WebP chunks, TIFF directories) are
// small formats handled in ImageMetadataBlocks; HEIC goes through its module.
struct ImageMetadata::Data {
    QByteArray exif; // TIFF-structured ("II*\0…" or "MM\0*…"), as the EXIF module wrote it
    QByteArray xmp;  // the XMP packet
    QByteArray iptc; // IPTC-IIM records
    Comments comments;
    // The EXIF is as the file had it: the module was missing, so it could be
    // neither checked nor edited.
    bool exifUnchecked = false;
};

namespace imagemeta {

// ---- the EXIF module ----

const ExifModuleTable* exifModule()
{
    return os::ModuleLoader::tableOrNull<ExifModuleTable>();
}

bool isPixelTag(ExifDirectory directory, int tag)
{
    static const std::array<int, 27> ifd0Tags = {
        254, 255, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 317,
        320, 322, 323, 324, 325, 330, 338, 339, 513, 514, 34675, 40962, 40963};
    if (directory == ExifDirectory::exif)
        return tag == 40962 || tag == 40963; // PixelXDimension, PixelYDimension
    if (directory == ExifDirectory::primary)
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
    // Re-parsed, so only data the EXIF module understands is kept. Without
    // the module the block stays as the file had it, marked unchecked.
    if (exif.size() >= 8) {
        if (const ExifModuleTable* module = exifModule()) {
            data->exif = module->normalised(exif);
        } else {
            data->exif = QByteArray(exif.constData(), exif.size());
            data->exifUnchecked = true;
        }
    }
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
    const ExifModuleTable* module = m_data->exif.isEmpty() ? nullptr : exifModule();
    return module && module->hasGps(m_data->exif);
}

int ImageMetadata::orientation() const
{
    const ExifModuleTable* module = m_data->exif.isEmpty() ? nullptr : exifModule();
    return module ? module->orientation(m_data->exif) : 0;
}

std::optional<QString> ImageMetadata::unavailableReason() const
{
    if (!m_data->exifUnchecked)
        return std::nullopt;
    auto module = os::ModuleLoader::table<ExifModuleTable>();
    if (module)
        return std::nullopt;
    return module.error();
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
    const ExifModuleTable* module = data->exif.isEmpty() ? nullptr : exifModule();
    if (auto kept = module ? module->withoutPixelKeys(data->exif, &isPixelTag) : std::nullopt)
        data->exif = *kept;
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
    const ExifModuleTable* module = data->exif.isEmpty() ? nullptr : exifModule();
    if (auto upright = module ? module->withOrientationReset(data->exif) : std::nullopt)
        data->exif = *upright;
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
