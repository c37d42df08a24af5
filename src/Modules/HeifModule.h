#pragma once
#include <QByteArray>
#include <QImage>

#include <optional>

// The HEIC module (libcorvane-heif.so): the HEIF library and its codecs are
// loaded when a HEIC file is first read or written. See HeifCodec.
struct HeifModuleTable {
    static constexpr const char* moduleName = "heif";
    static constexpr const char* entryName = "corvane_heif_module";
    static constexpr const char* feature = "HEIC support";
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    std::optional<QByteArray> (*typeOf)(const QByteArray& head) = nullptr;
    std::optional<QImage> (*decode)(const QByteArray& bytes) = nullptr;
    void (*metadataBlocks)(const QByteArray& bytes, QByteArray* exif, QByteArray* xmp) = nullptr;
    // `exif`: TIFF-structured bytes; `xmp`: the packet; either may be empty.
    std::optional<QByteArray> (*encode)(const QImage& image, std::optional<double> quality, const QByteArray& exif,
                                        const QByteArray& xmp) = nullptr;
};
