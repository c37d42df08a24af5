#pragma once
#include <QString>
#include <QUrl>

#include <optional>

// The download hosts of the managed tools. Each is a setting in the standard
// user defaults, defaulting to the publisher's real address, so a test can
// serve its fixtures from 127.0.0.1.
namespace ToolSources {

// Settings keys (text values; a host is "scheme://host[:port]").
inline constexpr const char* keyCodeHost = "tools.codeHost";             // yt-dlp and ExifTool
inline constexpr const char* keyRcloneHost = "tools.rcloneHost";         // rclone downloads
inline constexpr const char* keyFFmpegHost = "tools.ffmpegHost";         // static ffmpeg builds
inline constexpr const char* keyFFmpegServiceName = "tools.ffmpegServiceName";
inline constexpr const char* keyModelHost = "tools.modelHost";           // speech models
inline constexpr const char* keyModelAccount = "tools.modelAccount";

QString codeHost();
QString rcloneHost();
QString ffmpegHost();
QString ffmpegServiceName();
QString modelHost();
QString modelAccount();

// `host` + `path`, or nothing when the host is not an HTTPS address (plain
// HTTP is accepted only for this computer's own loopback address, for tests).
std::optional<QUrl> address(const QString& host, const QString& path);

} // namespace ToolSources
