#pragma once
#include <QByteArray>

#include <memory>

// The EXIF (with GPS), IPTC and XMP of an image file, read once and written
// into encoded output. A value: copies share the parsed data.
class ImageMetadata {
public:
    ImageMetadata();
    ~ImageMetadata();
    ImageMetadata(const ImageMetadata&);
    ImageMetadata& operator=(const ImageMetadata&);

    // What the file at `path` carries; empty when it has none or cannot be read.
    static ImageMetadata read(const QString& path);

    bool isEmpty() const;
    bool hasGps() const;
    // The EXIF orientation tag (1…8), 0 when absent.
    int orientation() const;

    // The same data without the keys that describe the source's pixel layout:
    // its width and height, its strips and tiles, and its thumbnail.
    ImageMetadata withoutPixelKeys() const;
    // The same data with every orientation tag set to 1 (pixels are upright).
    ImageMetadata withOrientationReset() const;

    // Puts this metadata into encoded image bytes (JPEG, PNG, TIFF, WebP) in
    // place of whatever they carry. False when the format takes none.
    bool writeInto(QByteArray& fileBytes) const;

    // The EXIF block as TIFF-structured bytes and the XMP packet, for
    // containers written outside the metadata library (HEIC).
    QByteArray exifBlock() const;
    QByteArray xmpPacket() const;

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
};
