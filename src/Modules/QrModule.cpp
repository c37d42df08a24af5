// The QR-code module: everything that touches the barcode library. Built
// apart from the program and opened on first use (see os::ModuleLoader); it
// may use Qt and the library only, nothing of the program's own libraries.
#define ZX_USE_UTF8 1
#include "Modules/QrModule.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <stdexcept>

namespace {

std::optional<QImage> qrEncode(const QByteArray& utf8)
{
    bool ascii = true;
    for (char c : utf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    // Levels 0–8 map onto L, M, Q, H; 8 is H, about 30 % recoverable.
    writer.setEccLevel(8);
    // Plain ASCII needs no character-set marker; anything else is declared UTF-8.
    if (!ascii)
        writer.setEncoding(ZXing::CharacterSet::UTF8);
    try {
        const ZXing::BitMatrix matrix = writer.encode(utf8.toStdString(), 0, 0);
        QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
        for (int y = 0; y < matrix.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < matrix.width(); ++x)
                row[x] = matrix.get(x, y) ? 0 : 255;
        }
        return image;
    } catch (const std::exception&) {
        // Too much data for any symbol at this level.
        return std::nullopt;
    }
}

QStringList qrDecodeAll(const QImage& gray)
{
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const QString text = QString::fromStdString(result.text());
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

const QrModuleTable qrTable{QrModuleTable::currentVersion, &qrEncode, &qrDecodeAll};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_qr_module()
{
    return &qrTable;
}
