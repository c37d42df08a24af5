// The listings unzip, gzip and tar print for an archive.
#include "FileTools/ArchiveService.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [which, rest, length] = fuzz::choose(data, size, 3);
    const QString output = fuzz::text(rest, length);
    const QList<ArchiveEntry> entries = which == 0   ? ArchiveService::parseZipListing(output)
                                        : which == 1 ? ArchiveService::parseGzipListing(output)
                                                     : ArchiveService::parseTarListing(output);
    for (const ArchiveEntry& entry : entries) {
        FUZZ_CHECK(!entry.path.isEmpty());
        FUZZ_CHECK(!entry.sizeBytes || *entry.sizeBytes >= 0);
        ArchiveService::escapesFolder(entry.path);
    }
    return 0;
}
