#pragma once
#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <optional>

// The QR-code module (libcorvane-qr.so): the barcode library is loaded when
// the QR page first makes or reads a code. See QRCodeState.
struct QrModuleTable {
    static constexpr const char* moduleName = "qr";
    static constexpr const char* entryName = "corvane_qr_module";
    static constexpr const char* feature = "QR code support";
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    // The modules of the code of `utf8` at level H, one pixel each with the
    // quiet zone; nothing when the text is too long for any code.
    std::optional<QImage> (*encode)(const QByteArray& utf8) = nullptr;
    // The texts of the QR codes in a Grayscale8 image, in the reader's order.
    QStringList (*decodeAll)(const QImage& gray) = nullptr;
};
