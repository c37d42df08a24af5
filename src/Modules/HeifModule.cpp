// The HEIC module: everything that touches the HEIF library. Built apart from
// the program and opened on first use (see os::ModuleLoader); it may use Qt
// and the library only, nothing of the program's own libraries.
#include "Modules/HeifModule.h"

#include <QColorSpace>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {
// Recognises, decodes and encodes HEIF images held in memory, and extracts their EXIF and XMP
// blocks. Each call that opens or writes an image makes its own context and puts library objects
// into owning pointers as soon as they are obtained, so an early return releases them. Pixels
// cross between the library and QImage as interleaved 8-bit RGB or RGBA, copied row by row. The
// one state shared between calls is the library's initialisation, which each table function runs
// before its first library call.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;

// Plug-ins are loaded once, before any thread makes a context.
void initialiseOnce()
{
    static std::once_flag once;
    // Threads arriving during the first call wait here until it is done, so none goes on with
    // half-loaded plug-ins.
    std::call_once(once, [] { heif_init(nullptr); });
}

// Write callback for heifEncode: `userdata` is the QByteArray given to heif_context_write.
// Appending joins the output in order, however many pieces it comes in.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<QByteArray> heifTypeOf(const QByteArray& head)
{
    // Twelve bytes hold the size, type and main brand of the leading "ftyp" box.
    if (head.size() < 12)
        return std::nullopt;
    initialiseOnce();
    const auto* data = reinterpret_cast<const uint8_t*>(head.constData());
    const heif_filetype_result check = heif_check_filetype(data, int(head.size()));
    // "Maybe" is let through as well, leaving the answer to the main brand below. A type the
    // library knows but cannot read is turned down.
    if (check != heif_filetype_yes_supported && check != heif_filetype_maybe)
        return std::nullopt;
    // Judged by the main brand alone: a file led by "mif1" gives "heif", even if "heic" is among
    // its compatible brands.
    switch (heif_main_brand(data, int(head.size()))) {
    case heif_heic:
    case heif_heix:
    case heif_hevc:
    case heif_hevx:
    case heif_heim:
    case heif_heis:
    case heif_hevm:
    case heif_hevs:
        return QByteArray("heic");
    case heif_avif:
    case heif_avis:
        return QByteArray("avif");
    case heif_unknown_brand:
        return std::nullopt;
    default:
        return QByteArray("heif");
    }
}

std::optional<QImage> heifDecode(const QByteArray& bytes)
{
    initialiseOnce();
    Context ctx(heif_context_alloc());
    if (!ctx)
        return std::nullopt;
    // The context reads straight from the buffer of `bytes`, which therefore has to stay alive and
    // unchanged as long as `ctx` does. Both last for this call.
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    Handle handle(rawHandle);
    // This flag picks the library's pixel layout, the QImage format and the bytes per pixel. The
    // three must agree, or the row copy would read or write the wrong amount.
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    Image image(rawImage);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || width < 1 || height < 1)
        return std::nullopt;
    QImage out(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // QImage reports a failed allocation by being null.
    if (out.isNull())
        return std::nullopt;
    const size_t rowBytes = size_t(width) * (alpha ? 4 : 3);
    // Copied by row because both sides may pad their rows differently. Five RGB pixels are 15
    // bytes, but a QImage row takes 16.
    for (int y = 0; y < height; ++y)
        std::memcpy(out.scanLine(y), plane + size_t(y) * size_t(stride), rowBytes);
    return out;
}

// Fills the outputs it can and leaves them untouched on failure. Either pointer may be null. An
// array that already holds data is not overwritten, so callers pass empty ones and the first
// usable block of each kind wins.
void heifMetadataBlocks(const QByteArray& bytes, QByteArray* exif, QByteArray* xmp)
{
    initialiseOnce();
    Context ctx(heif_context_alloc());
    if (!ctx || heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr)
                        .code != heif_error_Ok)
        return;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
        return;
    Handle handle(rawHandle);
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    // A count above 64 gives up on the metadata altogether, before memory is set aside for the
    // list.
    if (count <= 0 || count > 64)
        return;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const QByteArray type = heif_image_handle_get_metadata_type(handle.get(), id);
        const QByteArray contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
        const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
        // Skips just this block. The limit is 16 MiB, and a block of exactly that size is still
        // read.
        if (size == 0 || size > 16u * 1024 * 1024)
            continue;
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok)
            continue;
        if (type == "Exif" && exif && exif->isEmpty() && data.size() >= 4) {
            // An Exif item starts with a four-byte big-endian offset to the TIFF header, counted
            // from the end of those four bytes. With 00 00 00 06, six bytes of "Exif\0\0" are
            // passed over and the TIFF data starts at byte 10.
            const quint32 offset = (quint32(quint8(data[0])) << 24) | (quint32(quint8(data[1])) << 16) |
                                   (quint32(quint8(data[2])) << 8) | quint32(quint8(data[3]));
            // At least one byte must remain: in a 100-byte block offset 95 is accepted and 96 is
            // not. Comparing before adding keeps a huge offset from overflowing.
            if (offset < quint32(data.size() - 4))
                *exif = data.mid(4 + qsizetype(offset));
        } else if (type == "mime" && contentType == "application/rdf+xml" && xmp && xmp->isEmpty()) {
            *xmp = data;
        }
    }
}

std::optional<QByteArray> heifEncode(const QImage& source, std::optional<double> quality, const QByteArray& exif,
                                     const QByteArray& xmp)
{
    if (source.isNull())
        return std::nullopt;
    initialiseOnce();
    const bool alpha = source.hasAlphaChannel();
    // The file is written without a colour profile, so its numbers must be sRGB.
    QImage upright = source;
    // Converts a copy, so the caller's image is unchanged. An image without a colour space is
    // written with its numbers as they are.
    if (upright.colorSpace().isValid() && upright.colorSpace() != QColorSpace(QColorSpace::SRgb))
        upright.convertToColorSpace(QColorSpace::SRgb);
    // Brings every source format to the byte layout the library image is created with, with alpha
    // not premultiplied.
    const QImage pixels = upright.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return std::nullopt;
    const int width = pixels.width();
    const int height = pixels.height();

    heif_image* rawImage = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return std::nullopt;
    Image image(rawImage);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8).code != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane)
        return std::nullopt;
    const size_t rowBytes = size_t(width) * (alpha ? 4 : 3);
    // The library chooses its own stride, so rows are placed by `stride` and not by `rowBytes`.
    for (int y = 0; y < height; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), pixels.constScanLine(y), rowBytes);

    Context ctx(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    // Also fails when the library has no HEVC encoder at hand.
    if (!ctx || heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return std::nullopt;
    Encoder encoder(rawEncoder);
    heif_encoder_set_logging_level(encoder.get(), 0);
    if (quality) {
        // Maps 0…1 to the encoder's 0…100: 0.8 becomes 80, and 1.7 is clamped to 100. Without a
        // quality the encoder keeps its default.
        const int q = int(std::lround(std::clamp(*quality, 0.0, 1.0) * 100.0));
        heif_encoder_set_lossy_quality(encoder.get(), q);
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(ctx.get(), image.get(), encoder.get(), nullptr, &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    Handle handle(rawHandle);

    // Metadata is attached to the encoded image's handle, so this comes after encoding and before
    // the context is written.
    if (!exif.isEmpty())
        heif_context_add_exif_metadata(ctx.get(), handle.get(), exif.constData(), int(exif.size()));
    if (!xmp.isEmpty())
        heif_context_add_XMP_metadata(ctx.get(), handle.get(), xmp.constData(), int(xmp.size()));

    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &appendBytes;
    // An empty result counts as a failure too, so callers never get an empty file.
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok || out.isEmpty())
        return std::nullopt;
    return out;
}

// Filled by position: the order must follow the members of HeifModuleTable.
const HeifModuleTable heifTable{HeifModuleTable::currentVersion, &heifTypeOf, &heifDecode, &heifMetadataBlocks,
                                &heifEncode};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_heif_module()
{
    return &heifTable;
}
