// The metadata blocks inside JPEG, PNG, WebP and TIFF files: each reader,
// each writer given what was read (read, write, read gives the same blocks),
// and the whole value with its EXIF edits.
#include "FuzzSupport.h"
#include "ImageTools/ImageMetadata.h"
#include "ImageTools/ImageMetadataBlocks.h"

using namespace imagemeta;

namespace {

struct Blocks {
    ImageMetadata::Comments comments;
    QByteArray exif, xmp, iptc;
    bool operator==(const Blocks&) const = default;
};

Blocks read(int format, const QByteArray& b)
{
    Blocks blocks;
    switch (format) {
    case 0: readJpeg(b, blocks.comments, blocks.exif, blocks.xmp, blocks.iptc); break;
    case 1: readPng(b, blocks.exif, blocks.xmp); break;
    case 2: readWebp(b, blocks.exif, blocks.xmp); break;
    case 3: readTiff(b, blocks.exif, blocks.xmp, blocks.iptc); break;
    }
    return blocks;
}

bool write(int format, QByteArray& b, const Blocks& blocks)
{
    switch (format) {
    case 0: return writeJpeg(b, blocks.exif, blocks.xmp, blocks.iptc);
    case 1: return writePng(b, blocks.exif, blocks.xmp);
    case 2: return writeWebp(b, blocks.exif, blocks.xmp);
    case 3: return writeTiff(b, blocks.exif, blocks.xmp, blocks.iptc);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [format, rest, length] = fuzz::choose(data, size, 5);
    const QByteArray input = fuzz::bytes(rest, length);
    if (format < 4) {
        const Blocks blocks = read(format, input);
        QByteArray written = input;
        if (write(format, written, blocks)) {
            // Read back, the XMP and IPTC are what was written and EXIF is
            // there when it was. EXIF is rebuilt from its entries, so its
            // bytes may change once (entry order, value places); a second
            // round trip must change nothing.
            Blocks again = read(format, written);
            FUZZ_CHECK(again.xmp == blocks.xmp);
            FUZZ_CHECK(again.iptc.startsWith(blocks.iptc) && again.iptc.size() - blocks.iptc.size() < 4);
            FUZZ_CHECK(again.exif.isEmpty() == blocks.exif.isEmpty());
            QByteArray rewritten = written;
            FUZZ_CHECK(write(format, rewritten, again));
            Blocks third = read(format, rewritten);
            third.comments = again.comments;
            FUZZ_CHECK(third == again);
        }
        return 0;
    }
    const ImageMetadata metadata = ImageMetadata::fromBytes(input);
    metadata.orientation();
    metadata.hasGps();
    for (const ImageMetadata& edited : {metadata, metadata.withoutPixelKeys(), metadata.withOrientationReset()}) {
        QByteArray output = input;
        edited.writeInto(output);
        edited.exifBlock();
    }
    return 0;
}
