/*
 * Turns text into QR images and image files back into text, through a module whose function table
 * is looked up on each use. The static functions touch no object state, which lets savePNG() run
 * pngData() on a worker; the payload, the last reading and the last save outcome live in the
 * object, and a change to them ends in changed(). Drawing goes from encodeModules() through
 * makeImage() to pngData(). Reading goes through decodeFile(), whose result applyRead() then
 * stores.
 */
#include "Generators/QRCodeState.h"

#include "ImageTools/LoadedImage.h"
#include "Modules/QrModule.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "OS/ModuleLoader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Gives null when the loader reports an error, so callers test the pointer before using the table.
const QrModuleTable* qrModule()
{
    auto module = os::ModuleLoader::table<QrModuleTable>();
    return module ? *module : nullptr;
}

// The modules of the code, one pixel each, with the encoder's quiet zone.
std::optional<QImage> encodeModules(const QString& text)
{
    const QrModuleTable* module = qrModule();
    if (text.isEmpty() || !module)
        return std::nullopt;
    // The encoder gets UTF-8 bytes, so length limits count bytes, not characters: "é" takes two.
    return module->encode(text.toUtf8());
}

} // namespace

QRCodeState::QRCodeState(QObject* parent) : QObject(parent), m_payload(initialPayload) {}

void QRCodeState::setPayload(const QString& payload)
{
    // Setting the same payload again keeps the last save message and sends no signal.
    if (payload == m_payload)
        return;
    m_payload = payload;
    // What was said about saving the last code is not about this one.
    m_saveMessage.reset();
    m_saveFailed = false;
    Q_EMIT changed();
}

void QRCodeState::setSaveResult(const QString& message, bool failed)
{
    m_saveMessage = message;
    m_saveFailed = failed;
    Q_EMIT changed();
}

// Tries the encoder and takes its refusal of a non-empty text to mean too long.
bool QRCodeState::isTooLong(const QString& text)
{
    // Without the module no length is known to be too long; unavailableReason() tells.
    return !text.isEmpty() && qrModule() && !encodeModules(text);
}

std::optional<QImage> QRCodeState::makeImage(const QString& text, int side)
{
    const auto modules = encodeModules(text);
    if (!modules || side <= 0)
        return std::nullopt;
    // One factor for both directions; modules stay hard-edged.
    return modules->scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A missing module and an image without codes both give an empty list; decodeFile() tells them
// apart by asking unavailableReason() first.
QStringList QRCodeState::decodeAll(const QImage& image)
{
    const QrModuleTable* module = qrModule();
    return module ? module->decodeAll(image.convertToFormat(QImage::Format_Grayscale8)) : QStringList();
}

std::optional<QString> QRCodeState::unavailableReason()
{
    auto module = os::ModuleLoader::table<QrModuleTable>();
    if (module)
        return std::nullopt;
    return module.error();
}

QRCodeState::ReadResult QRCodeState::decodeFile(const QString& path)
{
    // A code reads the same way round in any orientation.
    const auto read = readImageFile(path);
    // Damage that has its own sentence is reported with it; other read errors fall through to the
    // general message below.
    if (!read)
        if (const auto broken = brokenImageSentence(read.error(), QStringLiteral("That image file")))
            return {std::nullopt, *broken + QLatin1Char('.')};
    if (!read)
        return {std::nullopt, QStringLiteral("Couldn't read that image.")};
    const QImage& image = *read;
    if (auto reason = unavailableReason())
        return {std::nullopt, *reason};
    const QStringList texts = decodeAll(image);
    if (texts.isEmpty())
        return {std::nullopt, QStringLiteral("No QR code found in that image.")};
    return {texts.first(), std::nullopt};
}

void QRCodeState::applyRead(const ReadResult& result)
{
    // Both fields are replaced together, so a new reading also clears the text or error of the one
    // before.
    m_decoded = result.decoded;
    m_decodeError = result.error;
    Q_EMIT changed();
}

bool QRCodeState::isWebLink(const QString& text)
{
    // Strict parsing refuses malformed text instead of repairing it. A bare "example.com" parses,
    // but has no scheme and so is not a link.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool QRCodeState::canRender() const
{
    return encodeModules(m_payload).has_value();
}

std::optional<QByteArray> QRCodeState::pngData(const QString& payload)
{
    const auto image = makeImage(payload, 1024);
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
    const QString cannotRender = QStringLiteral("Couldn't render that QR code as an image.");
    if (!canRender()) {
        setSaveResult(cannotRender, true);
        return;
    }
    // Drawing the 1024-pixel code, encoding it and the write with its sync
    // all run on a worker: the window never waits on any of them.
    ++m_saveGeneration;
    // Ties the completion handler to this save. If saves 1 and 2 overlap and 1 ends last, it finds
    // m_saveGeneration at 2 and leaves the state alone.
    const quint64 generation = m_saveGeneration;
    m_saving = true;
    Q_EMIT changed();
    // The worker has its own copies of path and payload, so a later setPayload() neither races
    // with it nor changes what is written.
    os::whenFinished(this, QtConcurrent::run([path, payload = m_payload, cannotRender]() -> std::expected<void, QString> {
                         const auto png = pngData(payload);
                         if (!png)
                             return std::unexpected(cannotRender);
                         if (auto written = os::Files::writeAtomicallyReporting(path, *png); !written)
                             return std::unexpected(QStringLiteral("Couldn't save: ") + written.error());
                         return {};
                     }),
                     [this, generation, path](const std::expected<void, QString>& saved) {
        if (generation != m_saveGeneration)
            return;
        m_saving = false;
        if (!saved)
            setSaveResult(saved.error(), true);
        else
            setSaveResult(QStringLiteral("Saved ") + QFileInfo(path).fileName(), false);
    });
}
