// What a server's headers say: the file name of Content-Disposition (made a
// safe name) and the span of Content-Range.
#include "Downloads/DownloadRouting.h"
#include "Downloads/LinkProbe.h"
#include "FuzzSupport.h"

// The range parser is private to the download manager.
#include "Downloads/FileDownloadManager.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [which, rest, length] = fuzz::choose(data, size, 2);
    const QByteArray value = fuzz::bytes(rest, length);
    if (which == 0) {
        if (const auto name = LinkProbe::dispositionFilename(value)) {
            // The name that reaches the disk is one path component.
            const QString safe = DownloadRouting::safeFilename(*name);
            FUZZ_CHECK(!safe.isEmpty());
            FUZZ_CHECK(!safe.contains(QLatin1Char('/')) && !safe.contains(QChar(0)));
            FUZZ_CHECK(safe != QLatin1String(".") && safe != QLatin1String(".."));
            FUZZ_CHECK(DownloadRouting::safeFilename(safe) == safe);
        }
    } else if (const auto range = parseContentRange(value)) {
        // A resumed answer starts inside the file it describes.
        FUZZ_CHECK(range->first >= 0);
        FUZZ_CHECK(range->total == -1 || range->first < range->total);
    }
    return 0;
}
