#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

// The EXIF (with GPS), IPTC and XMP of an image file and its text comments,
// read once and written into encoded output. A value: copies share the
// parsed data.
class ImageMetadata {
public:
    using Comments = QList<QPair<QString, QString>>;

    ImageMetadata();
    ~ImageMetadata();
    ImageMetadata(const ImageMetadata&);
    ImageMetadata& operator=(const ImageMetadata&);

    // What the file at `path` carries (JPEG, PNG, TIFF, WebP, HEIC); empty
    // when it has none or cannot be read.
    static ImageMetadata read(const QString& path);
    static ImageMetadata fromBytes(const QByteArray& fileBytes);

    // True when there is no EXIF, IPTC or XMP (comments aside).
    bool isEmpty() const;
    bool hasGps() const;
    // The EXIF orientation tag (1…8), 0 when absent.
    int orientation() const;
    // Why the EXIF this carries could be neither checked nor edited (the part
    // of the program that reads EXIF is missing), in a sentence; nothing when
    // it could. Such metadata is not written into output.
    std::optional<QString> unavailableReason() const;

    // Text comments and descriptions the decoder found beside the pixels
    // (PNG text chunks, JPEG comments), without the metadata kept above.
    const Comments& comments() const;
    ImageMetadata withComments(const Comments& comments) const;

    // The same data without the keys that describe the source's pixel layout:
    // its width and height, its strips and tiles, and its thumbnail.
    ImageMetadata withoutPixelKeys() const;
    // The same data with every orientation tag set to 1 (pixels are upright).
    ImageMetadata withOrientationReset() const;

    // Puts this metadata into encoded image bytes (JPEG, PNG, TIFF, WebP) in
    // place of whatever they carry. False when the format takes none or a
    // block does not fit it.
    bool writeInto(QByteArray& fileBytes) const;

    // The EXIF block as TIFF-structured bytes and the XMP packet, for
    // containers written elsewhere (HEIC).
    QByteArray exifBlock() const;
    QByteArray xmpPacket() const;

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
};
