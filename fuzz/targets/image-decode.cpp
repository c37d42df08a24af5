// Picture files from anywhere: whether their own structure says they are
// whole (JPEG, GIF, BMP and PNG), and the decoder that tells a file cut
// short from one that is no picture.
#include "FuzzSupport.h"
#include "ImageTools/LoadedImage.h"

#include <QImageReader>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Headers may ask for any size: the same cap the program runs with, kept small here.
    QImageReader::setAllocationLimit(64);
    const QByteArray bytes = fuzz::bytes(data, size);
    for (const char* type : {"jpeg", "gif", "bmp", "png"})
        imageBytesComplete(bytes, QByteArray(type));
    QByteArray type;
    const auto image = decodeImage(bytes, &type);
    FUZZ_CHECK(!image || !image->isNull());
    return 0;
}
