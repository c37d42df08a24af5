// yt-dlp's single-JSON listing of a playlist.
#include "Downloads/YTDLPPlaylistService.h"
#include "FuzzSupport.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto result = YTDLPPlaylistService::parse(fuzz::bytes(data, size));
    if (result) {
        // Ids met so far; two items sharing one fail the check at the second of them.
        QSet<QUuid> ids;
        for (const PlaylistItem& item : result->items) {
            FUZZ_CHECK(!ids.contains(item.id));
            ids.insert(item.id);
        }
    } else {
        // A listing that is refused must say why: an error without a message fails.
        FUZZ_CHECK(!result.error().message().isEmpty());
    }
    return 0;
}
