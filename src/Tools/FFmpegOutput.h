#pragma once
#include <QString>

#include <optional>

// What ffmpeg's error stream says about the file it wrote.
namespace FFmpegOutput {

// Whether writing `outputPath` failed, read from ffmpeg's error stream: the
// errno of the failure, 0 when the stream names no reason in the system's
// words, nothing when every write went through. ffmpeg 5 exits with status
// 0 when only writing the trailer or closing the file failed (a drive that
// fills up at the end), so its status alone does not say the file is whole.
std::optional<int> writeError(const QString& errorText, const QString& outputPath);

} // namespace FFmpegOutput
