/*
 * Passes HEIF work on to a table of functions that a loadable module supplies. The calls that read
 * test the first bytes before they ask for the table, and a missing module then looks the same as
 * unreadable data: an empty result. unavailableReason() is the call that tells the two apart.
 */
#include "ImageTools/HeifCodec.h"

#include "ImageTools/ImageMetadata.h"
#include "Modules/HeifModule.h"
#include "OS/ModuleLoader.h"



namespace {

// Every HEIF file opens with an ISO box named "ftyp"; other files never need
// the module, so reading a JPEG does not load the HEIF library.
bool looksLikeIsoMedia(const QByteArray& head)
{
    // A box starts with a four-byte size, so its type sits at bytes 4 to 7. Other ISO media such
    // as MP4 pass too, and the module has the last word.
    return head.size() >= 12 && head.mid(4, 4) == "ftyp";
}

const HeifModuleTable* heifModule()
{
    return os::ModuleLoader::tableOrNull<HeifModuleTable>();
}

} // namespace

std::optional<QByteArray> HeifCodec::typeOf(const QByteArray& head)
{
    if (!looksLikeIsoMedia(head))
        return std::nullopt;
    const HeifModuleTable* module = heifModule();
    return module ? module->typeOf(head) : std::nullopt;
}

std::optional<QString> HeifCodec::unavailableReason(const QByteArray& head)
{
    if (!looksLikeIsoMedia(head))
        return std::nullopt;
    // Asks through table() because tableOrNull() would drop the error text that is returned below.
    auto module = os::ModuleLoader::table<HeifModuleTable>();
    if (module)
        return std::nullopt;
    return module.error();
}

std::optional<QImage> HeifCodec::decode(const QByteArray& bytes)
{
    const HeifModuleTable* module = looksLikeIsoMedia(bytes) ? heifModule() : nullptr;
    return module ? module->decode(bytes) : std::nullopt;
}

void HeifCodec::metadataBlocks(const QByteArray& bytes, QByteArray* exif, QByteArray* xmp)
{
    if (const HeifModuleTable* module = looksLikeIsoMedia(bytes) ? heifModule() : nullptr)
        module->metadataBlocks(bytes, exif, xmp);
}

std::optional<QByteArray> HeifCodec::encode(const QImage& image, std::optional<double> quality,
                                            const ImageMetadata& metadata)
{
    if (image.isNull())
        return std::nullopt;
    // There are no input bytes to test here, so any image that is not null asks for the module.
    const HeifModuleTable* module = heifModule();
    return module ? module->encode(image, quality, metadata.exifBlock(), metadata.xmpPacket()) : std::nullopt;
}
