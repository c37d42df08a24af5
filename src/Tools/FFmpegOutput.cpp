#include "Tools/FFmpegOutput.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace FFmpegOutput {

namespace {

// The errno whose text ends `line` (ffmpeg writes "…: No space left on
// device"), among `candidates`. ffmpeg sets no locale, so its texts are the
// C locale's; ours are tried too, for a build that does.
std::optional<int> errorNamedIn(const QString& line, std::initializer_list<int> candidates)
{
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    for (const int error : candidates) {
        for (const QString& text : {c ? QString::fromUtf8(::strerror_l(error, c)) : QString(),
                                    QString::fromLocal8Bit(std::strerror(error))}) {
            if (!text.isEmpty() && line.endsWith(QStringLiteral(": ") + text))
                return error;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<int> writeError(const QString& errorText, const QString& outputPath)
{
    // Errors only a write meets, wherever ffmpeg reports them.
    const auto full = {ENOSPC, EDQUOT, EFBIG, EROFS};
    // On a line about writing, a failing drive as well. A muxer's own
    // complaints ("Invalid argument" for bad timestamps) are not the drive's.
    const auto writing = {ENOSPC, EDQUOT, EFBIG, EROFS, EIO};
    // Opening the file can also meet a name the drive refuses or a folder
    // closed to us.
    const auto opening = {ENOSPC, EDQUOT, EIO, EROFS, EACCES, EPERM, EINVAL, EILSEQ, ENAMETOOLONG, ENOENT};
    std::optional<int> found;
    for (QString line : errorText.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        const bool unfinished =
            line.contains(QLatin1String("Error writing trailer")) || line.contains(QLatin1String("Error closing file"));
        const bool write = unfinished || line.contains(QLatin1String("Could not write header"))
                           || line.contains(QLatin1String("av_interleaved_write_frame(): "))
                           || line.contains(QLatin1String("Error muxing a packet"));
        std::optional<int> error;
        if (!outputPath.isEmpty() && line.startsWith(outputPath + QStringLiteral(": ")))
            error = errorNamedIn(line, opening);
        else
            error = errorNamedIn(line, write ? writing : full);
        if (error)
            return error;
        // The file is not whole, whatever the reason.
        if (unfinished)
            found = 0;
    }
    return found;
}

std::optional<InputProblem> inputProblem(const QString& errorText, const QString& inputPath)
{
    // What the demuxers say of a file they cannot make sense of: a box or
    // header cut or garbled, or no media at all.
    static const QStringList damage = {QStringLiteral("moov atom not found"),
                                       QStringLiteral("error reading header"),
                                       QStringLiteral("Invalid data found when processing input"),
                                       QStringLiteral("Could not find codec parameters")};
    static const QRegularExpression stream(QStringLiteral("Stream #0:\\d+\\S*: (Video|Audio|Data|Subtitle|Attachment):"));
    bool damaged = false;
    bool noOutputStream = false;
    bool inputShown = false;  // "Input #0": the input's streams are listed (not at -loglevel error)
    bool inputListed = true; // the input's streams come before the first output's
    bool hasVideo = false;
    bool hasAudio = false;
    for (QString line : errorText.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("Input #")))
            inputShown = true;
        if (line.startsWith(QLatin1String("Output #")))
            inputListed = false;
        for (const QString& sign : damage)
            damaged = damaged || line.contains(sign);
        // "<input>: End of file" and the like: the input ended or broke while
        // its header was read.
        if (!inputPath.isEmpty() && line.startsWith(inputPath + QStringLiteral(": "))
            && (line.endsWith(QLatin1String(": End of file")) || line.endsWith(QLatin1String(": Invalid data found when processing input"))))
            damaged = true;
        if (line.contains(QLatin1String("does not contain any stream")) || line.contains(QLatin1String("matches no streams")))
            noOutputStream = true;
        if (inputListed) {
            const auto match = stream.match(line);
            if (match.hasMatch()) {
                hasVideo = hasVideo || match.captured(1) == QLatin1String("Video");
                hasAudio = hasAudio || match.captured(1) == QLatin1String("Audio");
            }
        }
    }
    if (damaged)
        return InputProblem::unreadable;
    if (!noOutputStream || !inputShown)
        return std::nullopt;
    // A whole file of the other kind: a silent video to MP3, a song to GIF.
    if (hasVideo && !hasAudio)
        return InputProblem::noAudioTrack;
    if (hasAudio && !hasVideo)
        return InputProblem::noVideoTrack;
    // Nothing playable listed (a cut index leaves only "Data" streams).
    return InputProblem::unreadable;
}

QString inputProblemSentence(InputProblem problem, const QString& inputPath)
{
    const QString name = QFileInfo(inputPath).fileName();
    switch (problem) {
    case InputProblem::noAudioTrack:
        return QStringLiteral("\u201C%1\u201D has no audio track, so there is nothing to convert to this format.").arg(name);
    case InputProblem::noVideoTrack:
        return QStringLiteral("\u201C%1\u201D has no video track, so there is nothing to convert to this format.").arg(name);
    case InputProblem::unreadable:
        break;
    }
    return QStringLiteral("\u201C%1\u201D could not be read as a video or audio file. It may be damaged or "
                          "incomplete.")
        .arg(name);
}

} // namespace FFmpegOutput
