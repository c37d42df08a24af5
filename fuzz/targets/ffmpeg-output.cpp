// ffmpeg's error stream, read for what it says about the written file.
#include "FuzzSupport.h"
#include "Tools/FFmpegOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const std::optional<int> error = FFmpegOutput::writeError(text, QStringLiteral("/media/stick/clip.converting-1a2b3c4d.mp4"));
    FUZZ_CHECK(!error || *error >= 0);
    // Said of another file, nothing about this one changes what ends the read.
    FFmpegOutput::writeError(text, QString());
    return 0;
}
