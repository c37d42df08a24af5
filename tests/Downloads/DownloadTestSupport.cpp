#include "DownloadTestSupport.h"

#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace DownloadTestSupport {

// Both sources are endless, so -t 2 ends the encode. The bytes must be read before dir goes out of
// scope, which deletes the clip.
QByteArray makeClip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi",
                  "-i", "sine=frequency=440", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                  "-shortest", path});
    ffmpeg.waitForFinished(30000);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray makeClipStream(bool picture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(picture ? QStringLiteral("picture.mp4") : QStringLiteral("sound.m4a"));
    const QStringList input = picture ? QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-c:v",
                                                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}
                                      : QStringList{"-f", "lavfi", "-i", "sine=frequency=440", "-c:a", "aac"};
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 QStringList{"-loglevel", "error", "-y"} + input + QStringList{"-t", "2", path});
    ffmpeg.waitForFinished(30000);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray makeDamagedClip()
{
    QByteArray clip = makeClip();
    // The media lie between "mdat" and the index ("moov") at the end.
    const qsizetype media = clip.indexOf("mdat");
    const qsizetype index = clip.lastIndexOf("moov");
    // Also catches a missing index, since -1 is below media + 4000. Past this check span is at
    // least 3800, so runs start 95 bytes apart before the shift; even when the shift drops from 78
    // to 0, 17 bytes remain and runs cannot overlap.
    if (media < 0 || index < media + 4000)
        return {};
    // The same damage every time: 40 runs of 8 bytes spread over the media.
    quint32 x = 3;
    const qsizetype span = index - media - 200;
    for (int k = 0; k < 40; ++k) {
        // Beyond the scaled offset a run reaches at most 8 + 78 + 7 = 93 bytes, within the 200
        // held back from span, so the index stays intact.
        const qsizetype at = media + 8 + span * k / 40 + k % 7 * 13;
        for (int j = 0; j < 8; ++j) {
            x = x * 1103515245u + 12345u;
            clip[at + j] = char(x >> 16);
        }
    }
    return clip;
}

QByteArray twoVideoPage(const QString& firstSrc, const QString& secondSrc)
{
    // Filling both places in one call keeps a "%2" inside firstSrc from being taken for a
    // placeholder.
    return QStringLiteral("<html><head><title>Two Clips</title></head><body>\n"
                          "<video src=\"%1\"></video>\n<video src=\"%2\"></video>\n</body></html>\n")
        .arg(firstSrc, secondSrc)
        .toUtf8();
}

// The log line is written before body runs, so a body that exits early or hangs is still counted.
// Body can use $cookies, $folder and $url, the last argument; without the cookies option the log
// says "cookies=none".
QString writeStandIn(const QString& logPath, const QString& body)
{
    const QString folder = ManagedToolPaths::appBinFolder();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/yt-dlp");
    const QString script = QStringLiteral(R"SH(#!/bin/bash
cookies=none; folder=""; prev=""
for a in "$@"; do
  case "$prev" in
    --cookies-from-browser) cookies="$a" ;;
    -P) folder="$a" ;;
  esac
  prev="$a"
done
url="${@: -1}"
echo "cookies=$cookies" >> '%1'
%2
)SH")
                               .arg(logPath, body);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList readLog(const QString& logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// PATH is saved before it is replaced. makeClip still works meanwhile, as it starts ffmpeg by
// absolute path.
NoToolsAnywhere::NoToolsAnywhere()
    : m_savedPath(qgetenv("PATH"))
{
    YTDLPToolLocator::setFixedFoldersOverride(QStringList{m_empty.path()});
    qputenv("PATH", QFile::encodeName(m_empty.path()));
}

NoToolsAnywhere::~NoToolsAnywhere()
{
    qputenv("PATH", m_savedPath);
    YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
}

QList<qint64> processesMatching(const QString& needle)
{
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray text = cmdline.readAll();
        // Arguments are separated by NUL bytes; spaces let needle span several of them.
        text.replace('\0', ' ');
        if (QString::fromUtf8(text).contains(needle))
            out.append(pid);
    }
    return out;
}

bool groupAlive(qint64 pgid)
{
    // Members of the group that have not ended (zombies waiting for their
    // reaper have ended). Fields of /proc/<pid>/stat after the name: state, ppid, pgrp.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name may itself contain spaces or brackets, so only the last one ends it: "42 (a) b)
        // S 1 40" leaves "S 1 40", with group 40 at index 2.
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toLongLong() == pgid && fields.at(0) != "Z")
            return true;
    }
    return false;
}

} // namespace DownloadTestSupport
