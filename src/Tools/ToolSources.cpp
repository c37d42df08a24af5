/*
 * Supplies the download hosts and names from user defaults and turns a host and a path into a
 * checked URL. The getters read their setting on every call and return the text unchecked;
 * address() is the gate that rejects other schemes, so a URL to fetch should be built through it.
 */
#include "Tools/ToolSources.h"

#include "OS/HostAddress.h"
#include "OS/UserDefaults.h"

namespace ToolSources {
namespace {
QString setting(const char* key, const char* fallback)
{
    const auto value = os::UserDefaults::standard().string(QString::fromLatin1(key));
    // A blank setting counts as unset.
    if (!value || value->trimmed().isEmpty())
        return QString::fromLatin1(fallback);
    return value->trimmed();
}
} // namespace

QString codeHost() { return setting(keyCodeHost, "https://github.com"); }
QString rcloneHost() { return setting(keyRcloneHost, "https://downloads.rclone.org"); }
QString ffmpegHost() { return setting(keyFFmpegHost, "https://ffmpeg.martin-riedl.de"); }
QString ffmpegServiceName() { return setting(keyFFmpegServiceName, "ffmpeg.martin-riedl.de"); }
QString modelHost() { return setting(keyModelHost, "https://huggingface.co"); }
QString modelAccount() { return setting(keyModelAccount, "ggerganov"); }

std::optional<QUrl> address(const QString& host, const QString& path)
{
    QString base = host;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    // Programs fetched in the clear could be swapped on the way; only the
    // loopback address (tests) may use plain HTTP.
    if (scheme == QLatin1String("http") && os::HostAddress::isLoopback(url.host()))
        return url;
    return std::nullopt;
}

} // namespace ToolSources
