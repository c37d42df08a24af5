// yt-dlp's output lines: progress readings, the playlist item counter and
// its own error lines.
#include "Downloads/PlaylistProgress.h"
#include "Downloads/YTDLPProgressParser.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString output = fuzz::text(data, size);
    const YTDLPProgressParser parser;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // A reading may come without a percentage and then passes unchecked.
        if (const auto progress = parser.parse(line); progress && progress->percent)
            FUZZ_CHECK(*progress->percent >= 0 && *progress->percent <= 100);
        // The counter starts at 1: item 3 of 10 passes, while 0 of 10 or 11 of 10 would fail.
        if (const auto counter = PlaylistProgress::parseItemCounter(line))
            FUZZ_CHECK(counter->first >= 1 && counter->first <= counter->second);
        PlaylistProgress::errorText(line);
        PlaylistProgress::entryName(line);
    }
    return 0;
}
