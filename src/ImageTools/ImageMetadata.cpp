#include "ImageTools/ImageMetadata.h"

#include <QFile>
#include <QString>

#include <mutex>

// exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct ImageMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

namespace {
std::mutex xmpMutex;

void lockXmp(void* pLockData, bool lockUnlock)
{
    auto* m = static_cast<std::mutex*>(pLockData);
    if (lockUnlock)
        m->lock();
    else
        m->unlock();
}

// The XMP toolkit is global state: initialise it once, with a lock, before
// any thread touches metadata.
void initialiseMetadataOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

// Tags that describe how the source's own pixels are stored; copied into
// another file they would be wrong.
bool isPixelKey(const std::string& key)
{
    static const char* const keys[] = {
        "Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.BitsPerSample",
        "Exif.Image.Compression", "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets",
        "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts",
        "Exif.Image.PlanarConfiguration", "Exif.Image.TileWidth", "Exif.Image.TileLength",
        "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts", "Exif.Image.ExtraSamples",
        "Exif.Image.SampleFormat", "Exif.Image.Predictor", "Exif.Image.NewSubfileType",
        "Exif.Image.SubfileType", "Exif.Image.FillOrder", "Exif.Image.JPEGInterchangeFormat",
        "Exif.Image.JPEGInterchangeFormatLength", "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension",
        "Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension", "Xmp.tiff.ImageWidth", "Xmp.tiff.ImageLength",
        "Xmp.tiff.BitsPerSample", "Xmp.tiff.Compression", "Xmp.tiff.PhotometricInterpretation",
        "Xmp.tiff.SamplesPerPixel", "Xmp.tiff.PlanarConfiguration"};
    for (const char* k : keys) {
        if (key == k)
            return true;
    }
    return key.rfind("Exif.Thumbnail.", 0) == 0 || key.rfind("Exif.SubImage", 0) == 0;
}
} // namespace

ImageMetadata::ImageMetadata() : m_data(std::make_shared<Data>()) {}
ImageMetadata::~ImageMetadata() = default;
ImageMetadata::ImageMetadata(const ImageMetadata&) = default;
ImageMetadata& ImageMetadata::operator=(const ImageMetadata&) = default;

ImageMetadata ImageMetadata::read(const QString& path)
{
    initialiseMetadataOnce();
    ImageMetadata out;
    try {
        auto image = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
        if (!image.get())
            return out;
        image->readMetadata();
        auto data = std::make_shared<Data>();
        data->exif = image->exifData();
        data->iptc = image->iptcData();
        data->xmp = image->xmpData();
        out.m_data = data;
    } catch (const std::exception&) {
        // Unreadable or unsupported metadata: the image simply has none.
    }
    return out;
}

bool ImageMetadata::isEmpty() const
{
    return m_data->exif.empty() && m_data->iptc.empty() && m_data->xmp.empty();
}

bool ImageMetadata::hasGps() const
{
    for (const auto& datum : m_data->exif) {
        if (datum.groupName() == "GPSInfo")
            return true;
    }
    return false;
}

int ImageMetadata::orientation() const
{
    auto it = m_data->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == m_data->exif.end() || it->count() < 1)
        return 0;
    return int(it->toLong());
}

ImageMetadata ImageMetadata::withoutPixelKeys() const
{
    auto data = std::make_shared<Data>(*m_data);
    for (auto it = data->exif.begin(); it != data->exif.end();) {
        if (isPixelKey(it->key()))
            it = data->exif.erase(it);
        else
            ++it;
    }
    for (auto it = data->xmp.begin(); it != data->xmp.end();) {
        if (isPixelKey(it->key()))
            it = data->xmp.erase(it);
        else
            ++it;
    }
    ImageMetadata out;
    out.m_data = data;
    return out;
}

ImageMetadata ImageMetadata::withOrientationReset() const
{
    auto data = std::make_shared<Data>(*m_data);
    auto exifIt = data->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (exifIt != data->exif.end())
        exifIt->setValue("1");
    auto xmpIt = data->xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmpIt != data->xmp.end())
        xmpIt->setValue("1");
    ImageMetadata out;
    out.m_data = data;
    return out;
}

bool ImageMetadata::writeInto(QByteArray& fileBytes) const
{
    initialiseMetadataOnce();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(fileBytes.constData()),
                                               long(fileBytes.size()));
        if (!image.get())
            return false;
        image->readMetadata();
        image->setExifData(m_data->exif);
        image->setIptcData(m_data->iptc);
        image->setXmpData(m_data->xmp);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0)
            return false;
        const long size = long(io.size());
        Exiv2::DataBuf buffer = io.read(size);
        io.close();
        if (buffer.size_ != size)
            return false;
        fileBytes = QByteArray(reinterpret_cast<const char*>(buffer.pData_), int(buffer.size_));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray ImageMetadata::exifBlock() const
{
    if (m_data->exif.empty())
        return {};
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, m_data->exif);
        return QByteArray(reinterpret_cast<const char*>(blob.data()), int(blob.size()));
    } catch (const std::exception&) {
        return {};
    }
}

QByteArray ImageMetadata::xmpPacket() const
{
    if (m_data->xmp.empty())
        return {};
    initialiseMetadataOnce();
    try {
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, m_data->xmp) != 0)
            return {};
        return QByteArray::fromStdString(packet);
    } catch (const std::exception&) {
        return {};
    }
}
