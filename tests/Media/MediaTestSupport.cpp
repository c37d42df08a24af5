/*
 * Makes short clips with ffmpeg, reads their streams and length back with ffprobe, and writes
 * scripts that take the place of a managed tool. The clip and probe helpers share one blocking
 * runner, so each returns only when its run is over. Nothing passes between calls except files on
 * disk.
 */
#include "MediaTestSupport.h"

#include "OS/ChildProcess.h"
#include "Tools/ManagedToolPaths.h"

#include <QDir>
#include <QFile>

#include <future>

namespace MediaTestSupport {

namespace {
os::ChildResult runTool(const QString& program, const QStringList& args)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = args;
    spec.timeLimitMs = 120000;
    spec.deliverLines = false;
    // Blocking runs belong on a worker thread, also in widget tests: a thread
    // of its own, as waiting on a pooled task may run it on the waiting thread.
    return std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get();
}
} // namespace

bool makeClip(const QString& path, double seconds, const QString& size, bool audioOnly)
{
    QStringList args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (!audioOnly)
        args << "-f" << "lavfi" << "-i" << QStringLiteral("testsrc=size=%1:rate=25").arg(size);
    // Both generators are endless. Placed after the last input, -t limits the output, and without
    // it ffmpeg would not stop.
    args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=44100" << "-t" << QString::number(seconds);
    if (!audioOnly)
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    // The match is case-sensitive: "a.wav" gets PCM, "a.WAV" gets AAC.
    args << "-c:a" << (path.endsWith(".wav") ? "pcm_s16le" : "aac") << "-shortest" << path;
    return runTool("/usr/bin/ffmpeg", args).succeeded();
}

QStringList codecs(const QString& path)
{
    const auto result = runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name",
                                                     "-of", "csv=p=0", path});
    QStringList out;
    for (const QString& line : QString::fromUtf8(result.standardOutput).split('\n', Qt::SkipEmptyParts)) {
        // ffprobe prints the codec name first whatever order was asked, so "h264,video" becomes
        // "video:h264".
        const QStringList parts = line.trimmed().split(',');
        if (parts.size() == 2)
            out << parts[1] + ':' + parts[0];
    }
    return out;
}

double duration(const QString& path)
{
    const auto result =
        runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    bool ok = false;
    // Empty output or "N/A" does not parse, which leads to the -1 below.
    const double value = QString::fromUtf8(result.standardOutput).trimmed().toDouble(&ok);
    return ok ? value : -1;
}

void installStandIn(const QString& name, const QByteArray& script)
{
    const QString folder = ManagedToolPaths::appBinFolder();
    QDir().mkpath(folder);
    QFile file(folder + '/' + name);
    // Removing first replaces a symlink of that name instead of writing through it.
    file.remove();
    if (file.open(QIODevice::WriteOnly)) {
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace MediaTestSupport
