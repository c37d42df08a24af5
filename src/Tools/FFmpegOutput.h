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

// Why ffmpeg could not use its input, read from its error stream: the file
// is no video or audio file it can read (damaged, cut short, or something
// else altogether), or it holds no track of the kind the output wants.
// Nothing when the stream says neither.
enum class InputProblem { unreadable, noAudioTrack, noVideoTrack };
std::optional<InputProblem> inputProblem(const QString& errorText, const QString& inputPath);
// The sentence for a problem, naming the input by its file name.
QString inputProblemSentence(InputProblem problem, const QString& inputPath);

} // namespace FFmpegOutput
