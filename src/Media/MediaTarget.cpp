/*
 * Maps each conversion target to its file extension, ffmpeg arguments, chip label and number of
 * parallel jobs. The functions keep no state beyond constant lists built on first use. In each
 * switch `keep` or the default leads to the fallback after it, so a new target needs its own case
 * in every function and a place in all().
 */
#include "Media/MediaTarget.h"

namespace MediaTargets {

const QList<MediaTarget>& all()
{
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const QList<MediaTarget> list = {MediaTarget::mp3,     MediaTarget::m4a, MediaTarget::mp4H264,
                                            MediaTarget::mp4HEVC, MediaTarget::gif, MediaTarget::keep};
    return list;
}

QString outputExtension(MediaTarget target)
{
    switch (target) {
    case MediaTarget::mp3: return QStringLiteral("mp3");
    case MediaTarget::m4a: return QStringLiteral("m4a");
    case MediaTarget::mp4H264:
    case MediaTarget::mp4HEVC: return QStringLiteral("mp4");
    case MediaTarget::gif: return QStringLiteral("gif");
    case MediaTarget::keep: break;
    }
    return {};
}

const QStringList& arguments(MediaTarget target)
{
    // "-vn" drops the video stream, leaving an audio file.
    static const QStringList mp3 = {"-vn", "-codec:a", "libmp3lame", "-q:a", "2"};
    static const QStringList m4a = {"-vn", "-c:a", "aac", "-b:a", "192k"};
    // "+faststart" puts the index at the front of the file, so playback can begin before all of it
    // has loaded.
    static const QStringList h264 = {"-c:v", "libx264", "-crf",  "23",        "-preset", "fast",
                                     "-c:a", "aac",     "-b:a",  "160k",      "-movflags", "+faststart"};
    // No hardware HEVC encoder can be counted on here: x265 at a comparable
    // quality, tagged so players that want "hvc1" accept the file.
    static const QStringList hevc = {"-c:v", "libx265", "-crf", "28",   "-preset",   "fast",      "-tag:v",
                                     "hvc1", "-c:a",    "aac",  "-b:a", "160k",      "-movflags", "+faststart"};
    // The height of -1 follows from the width of 480 and the source's proportions: 1920x1080
    // becomes 480x270. "-loop 0" repeats forever.
    static const QStringList gif = {"-vf", "fps=12,scale=480:-1:flags=lanczos", "-loop", "0"};
    // Copies the streams without encoding them again, so a trim costs no quality.
    static const QStringList keep = {"-c", "copy"};
    switch (target) {
    case MediaTarget::mp3: return mp3;
    case MediaTarget::m4a: return m4a;
    case MediaTarget::mp4H264: return h264;
    case MediaTarget::mp4HEVC: return hevc;
    case MediaTarget::gif: return gif;
    case MediaTarget::keep: break;
    }
    return keep;
}

QString label(MediaTarget target)
{
    switch (target) {
    case MediaTarget::mp3: return QStringLiteral("mp3 \u00B7 audio");
    case MediaTarget::m4a: return QStringLiteral("m4a \u00B7 audio");
    case MediaTarget::mp4H264: return QStringLiteral("mp4 \u00B7 H.264");
    case MediaTarget::mp4HEVC: return QStringLiteral("mp4 \u00B7 smaller (HEVC)");
    case MediaTarget::gif: return QStringLiteral("GIF");
    case MediaTarget::keep: break;
    }
    return QStringLiteral("Keep format \u00B7 trim only");
}

int concurrencyLimit(MediaTarget target)
{
    // x265 is as CPU-hungry as x264 and the GIF filter, so it runs alone too.
    switch (target) {
    case MediaTarget::mp4H264:
    case MediaTarget::mp4HEVC:
    case MediaTarget::gif: return 1;
    default: return 2;
    }
}

} // namespace MediaTargets
