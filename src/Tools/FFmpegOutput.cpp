#include "Tools/FFmpegOutput.h"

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

} // namespace FFmpegOutput
