// The listings unzip, gzip and tar print for an archive, and the detailed
// ones (zipinfo's long form, tar's verbose one) read before an extraction.
#include "FileTools/ArchiveService.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the parser: '0' to '2' take a whole listing, '3' and '4' take member
    // lines. Other bytes wrap modulo 5, so '7' gives 7 % 5 = 2, the tar listing.
    const auto [which, rest, length] = fuzz::choose(data, size, 5);
    const QString output = fuzz::text(rest, length);
    if (which >= 3) {
        const ArchiveFormat format = which == 3 ? ArchiveFormat::zip : ArchiveFormat::tar;
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            // The split keeps empty lines, so the parser meets those too; a line it turns down is
            // skipped, not a failure.
            const auto member = ArchiveService::parseMemberLine(format, line);
            if (!member)
                continue;
            FUZZ_CHECK(!member->name.isEmpty());
            FUZZ_CHECK(member->size >= 0);
            FUZZ_CHECK(!(member->isLink && member->isHardLink));
            // The answer is dropped: the call only runs the path check on whatever name the parser
            // let through.
            ArchiveService::escapesFolder(member->name);
        }
        return 0;
    }
    const QList<ArchiveEntry> entries = which == 0   ? ArchiveService::parseZipListing(output)
                                        : which == 1 ? ArchiveService::parseGzipListing(output)
                                                     : ArchiveService::parseTarListing(output);
    for (const ArchiveEntry& entry : entries) {
        FUZZ_CHECK(!entry.path.isEmpty());
        // An entry may come without a size; one that is given can't be negative.
        FUZZ_CHECK(!entry.sizeBytes || *entry.sizeBytes >= 0);
        ArchiveService::escapesFolder(entry.path);
    }
    return 0;
}
