#define ZX_USE_UTF8 1
#include "Generators/QRCodeState.h"

#include "OS/Files.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <stdexcept>

namespace {

// The modules of the code, one pixel each, with the encoder's quiet zone.
std::optional<QImage> encodeModules(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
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

} // namespace

QRCodeState::QRCodeState(QObject* parent) : QObject(parent), m_payload(initialPayload) {}

void QRCodeState::setPayload(const QString& payload)
{
    if (payload == m_payload)
        return;
    m_payload = payload;
    Q_EMIT changed();
}

void QRCodeState::setSaveResult(const QString& message, bool failed)
{
    m_saveMessage = message;
    m_saveFailed = failed;
    Q_EMIT changed();
}

bool QRCodeState::isTooLong(const QString& text) { return !text.isEmpty() && !encodeModules(text); }

std::optional<QImage> QRCodeState::makeImage(const QString& text, int side)
{
    const auto modules = encodeModules(text);
    if (!modules || side <= 0)
        return std::nullopt;
    // One factor for both directions; modules stay hard-edged.
    return modules->scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QStringList QRCodeState::decodeAll(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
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

QRCodeState::ReadResult QRCodeState::decodeFile(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return {std::nullopt, QStringLiteral("Couldn't read that image.")};
    const QStringList texts = decodeAll(image);
    if (texts.isEmpty())
        return {std::nullopt, QStringLiteral("No QR code found in that image.")};
    return {texts.first(), std::nullopt};
}

void QRCodeState::applyRead(const ReadResult& result)
{
    m_decoded = result.decoded;
    m_decodeError = result.error;
    Q_EMIT changed();
}

bool QRCodeState::isWebLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

std::optional<QByteArray> QRCodeState::pngData() const
{
    const auto image = makeImage(m_payload, 1024);
    if (!image)
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

void QRCodeState::savePNG(const QString& path)
{
    const auto png = pngData();
    if (!png) {
        setSaveResult(QStringLiteral("Couldn't render that QR code as an image."), true);
        return;
    }
    const auto written = os::Files::writeAtomicallyReporting(path, *png);
    if (!written)
        setSaveResult(QStringLiteral("Couldn't save: ") + written.error(), true);
    else
        setSaveResult(QStringLiteral("Saved ") + QFileInfo(path).fileName(), false);
}
