#pragma once
#include <QString>
#include <QStringList>

namespace MediaTestSupport {
// A clip made by ffmpeg's lavfi sources: test pattern video (unless audioOnly)
// and a sine tone. Returns false when ffmpeg failed.
bool makeClip(const QString& path, double seconds, const QString& size = QStringLiteral("320x240"),
              bool audioOnly = false);
// "video:h264,audio:aac" style list of the file's streams, as ffprobe sees them.
QStringList codecs(const QString& path);
// The container duration ffprobe reports; -1 when unreadable.
double duration(const QString& path);
// Installs an executable script as the managed `name` tool (found first).
void installStandIn(const QString& name, const QByteArray& script);
} // namespace MediaTestSupport
