// whisper-cli's progress and segment lines and its JSON output.
#include "FuzzSupport.h"
#include "Speech/WhisperService.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [which, rest, length] = fuzz::choose(data, size, 2);
    if (which == 0) {
        // Each line goes to all three parsers, whatever kind of line it is, so each must also cope
        // with the others' input.
        for (const QString& line : fuzz::text(rest, length).split(QLatin1Char('\n'))) {
            if (const auto progress = WhisperService::parseProgress(line))
                FUZZ_CHECK(*progress >= 0 && *progress <= 1);
            // Start and end need only be finite here; their order and sign are not checked, while
            // a lone timestamp below must also not be negative.
            if (const auto segment = WhisperService::parseSegmentLine(line))
                FUZZ_CHECK(std::isfinite(std::get<0>(*segment)) && std::isfinite(std::get<1>(*segment)));
            if (const auto seconds = WhisperService::parseTimestamp(line))
                FUZZ_CHECK(std::isfinite(*seconds) && *seconds >= 0);
        }
    } else {
        for (const SubtitleSegment& segment : WhisperService::parseSegments(fuzz::bytes(rest, length)))
            FUZZ_CHECK(std::isfinite(segment.start) && std::isfinite(segment.end));
    }
    return 0;
}
