// The EXIF module: everything that touches the EXIF library. Built apart from
// the program and opened on first use (see os::ModuleLoader); it may use Qt
// and the library only, nothing of the program's own libraries.
#include "Modules/ExifModule.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Each table function parses its TIFF bytes into a fresh library object through loadExif, then
// reads a value from it or writes the block back through saveExif. The library works with a
// six-byte header in front of the TIFF data, so loadExif adds this constant and saveExif strips
// it, and callers see bare TIFF bytes. Calls share no state that changes.
const QByteArray exifModuleHeader("Exif\0\0", 6);

struct ExifDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDeleter>;

ExifIfd libraryDirectory(ExifDirectory directory)
{
    switch (directory) {
    case ExifDirectory::primary:
        return EXIF_IFD_0;
    case ExifDirectory::thumbnail:
        return EXIF_IFD_1;
    case ExifDirectory::exif:
        return EXIF_IFD_EXIF;
    case ExifDirectory::gps:
        return EXIF_IFD_GPS;
    case ExifDirectory::interoperability:
        return EXIF_IFD_INTEROPERABILITY;
    }
    return EXIF_IFD_0;
}

ExifPtr loadExif(const QByteArray& tiff)
{
    // A TIFF header takes eight bytes: byte order, magic number and offset of the first directory.
    if (tiff.size() < 8)
        return {};
    ExifPtr data(exif_data_new());
    if (!data)
        return {};
    // A new ExifData starts with this option and the next one on. They act during parsing, so they
    // must be changed before exif_data_load_data, or unknown tags would be dropped and entries
    // "corrected".
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    const QByteArray framed = exifModuleHeader + tiff;
    // This returns nothing, so malformed input shows up as an object with few or no entries, not
    // as a null result.
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(framed.constData()),
                        unsigned(framed.size()));
    return data;
}

bool hasEntries(ExifData* data)
{
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        if (data->ifd[i] && data->ifd[i]->count > 0)
            return true;
    }
    return false;
}

// TIFF-structured bytes of the data; empty when it holds nothing.
QByteArray saveExif(ExifData* data)
{
    if (!data || !hasEntries(data))
        return {};
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &bytes, &size);
    QByteArray out;
    // Drops the header again: 120 bytes from the library become 114 here. A failed save leaves
    // `bytes` null and the result empty.
    if (bytes && size > 6 && std::memcmp(bytes, exifModuleHeader.constData(), 6) == 0)
        out = QByteArray(reinterpret_cast<const char*>(bytes) + 6, qsizetype(size) - 6);
    std::free(bytes);
    return out;
}

QByteArray exifNormalised(const QByteArray& tiff)
{
    ExifPtr data = loadExif(tiff);
    return data ? saveExif(data.get()) : QByteArray();
}

bool exifHasGps(const QByteArray& tiff)
{
    ExifPtr data = loadExif(tiff);
    return data && data->ifd[EXIF_IFD_GPS] && data->ifd[EXIF_IFD_GPS]->count > 0;
}

int exifOrientation(const QByteArray& tiff)
{
    ExifPtr data = loadExif(tiff);
    if (!data)
        return 0;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The stored value is raw bytes, so format and size are checked before two of them are read.
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2)
        return 0;
    // The block's own byte order matters: 00 06 is 6 in big-endian data but would read as 1536 in
    // little-endian.
    return exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
}

std::optional<QByteArray> exifWithoutPixelKeys(const QByteArray& tiff, ExifModuleTable::PixelTagTest isPixelTag)
{
    ExifPtr exif = loadExif(tiff);
    if (!exif)
        return std::nullopt;
    for (ExifDirectory directory : {ExifDirectory::primary, ExifDirectory::exif}) {
        ExifContent* content = exif->ifd[libraryDirectory(directory)];
        // Runs backwards because a removal shifts the later entries down. With three entries it
        // visits 2, 1, 0; with none the body is skipped.
        for (unsigned i = content ? content->count : 0; i-- > 0;) {
            if (isPixelTag(directory, content->entries[i]->tag))
                exif_content_remove_entry(content, content->entries[i]);
        }
    }
    // The thumbnail and its directory describe the source's pixels.
    ExifContent* thumbnail = exif->ifd[EXIF_IFD_1];
    while (thumbnail && thumbnail->count > 0)
        exif_content_remove_entry(thumbnail, thumbnail->entries[thumbnail->count - 1]);
    // The thumbnail's bytes are held apart from its directory. Clearing pointer and size keeps
    // saveExif from writing them and exif_data_unref from freeing them twice.
    if (exif->data) {
        std::free(exif->data);
        exif->data = nullptr;
        exif->size = 0;
    }
    // If no entry is left, the result is an empty array, not nullopt.
    return saveExif(exif.get());
}

std::optional<QByteArray> exifWithOrientationReset(const QByteArray& tiff)
{
    ExifPtr exif = loadExif(tiff);
    if (!exif)
        return std::nullopt;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->size < 2)
        return std::nullopt;
    exif_set_short(entry->data, exif_data_get_byte_order(exif.get()), 1);
    return saveExif(exif.get());
}

std::optional<QByteArray> exifInByteOrder(const QByteArray& tiff, bool bigEndian)
{
    ExifPtr data = loadExif(tiff);
    if (!data)
        return std::nullopt;
    // Also converts the values already loaded, so they keep their meaning in the new order.
    exif_data_set_byte_order(data.get(), bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);
    return saveExif(data.get());
}

const ExifModuleTable exifTable{ExifModuleTable::currentVersion, &exifNormalised,        &exifHasGps,
                                &exifOrientation,                &exifWithoutPixelKeys,  &exifWithOrientationReset,
                                &exifInByteOrder};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_exif_module()
{
    return &exifTable;
}
