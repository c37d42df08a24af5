#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Helpers shared by the tests that run yt-dlp or a stand-in for it.
namespace DownloadTestSupport {

// A two-second H.264/AAC clip made with the real ffmpeg.
QByteArray makeClip();
// The same clip's picture alone (H.264 in MP4) or its sound alone (AAC in
// M4A), as sites that serve them apart give them.
QByteArray makeClipStream(bool picture);
// makeClip() with a few dozen bytes of its picture and sound overwritten:
// frames that fail to decode, in a file that still opens.
QByteArray makeDamagedClip();
// A page with two <video> tags, which yt-dlp lists as a playlist of two.
QByteArray twoVideoPage(const QString& firstSrc, const QString& secondSrc);

// Writes an executable "yt-dlp" into the application tools folder, where the
// tool locator looks first. The prelude sets $cookies (the browser asked for,
// or "none"), $folder (-P), $url (the last argument) and appends
// "cookies=<browser>" to `logPath`; `body` decides what to print.
QString writeStandIn(const QString& logPath, const QString& body);
// Lines of the stand-in's log.
QStringList readLog(const QString& logPath);

// While it lives, the tool locator finds no program outside the
// application's own tools folder (fixed folders and PATH lead nowhere).
class NoToolsAnywhere {
public:
    NoToolsAnywhere();
    ~NoToolsAnywhere();

private:
    QTemporaryDir m_empty;
    QByteArray m_savedPath;
};

// Process ids whose command line contains `needle`.
QList<qint64> processesMatching(const QString& needle);
// True while any process is in the process group.
bool groupAlive(qint64 pgid);

} // namespace DownloadTestSupport
