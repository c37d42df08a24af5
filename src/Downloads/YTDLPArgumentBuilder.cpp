#include "YTDLPArgumentBuilder.h"

#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kTitleTemplate = QStringLiteral("%(title).200s.%(ext)s");
const QString kNumberTemplate = QStringLiteral("%(playlist_index)03d-");

// The optional form "<=?" lets formats that report no height through, so a
// source without height information still matches the default choice.
QString heightFilter(VideoQuality quality)
{
    switch (quality) {
    case VideoQuality::best:
        return {};
    case VideoQuality::k4:
        return QStringLiteral("[height<=?2160]");
    case VideoQuality::p1080:
        return QStringLiteral("[height<=?1080]");
    case VideoQuality::p720:
        return QStringLiteral("[height<=?720]");
    case VideoQuality::p480:
        return QStringLiteral("[height<=?480]");
    }
    return {};
}

QString audioQualityValue(AudioQuality quality)
{
    switch (quality) {
    case AudioQuality::mp3_320:
        return QStringLiteral("0");
    case AudioQuality::mp3_256:
        return QStringLiteral("2");
    case AudioQuality::mp3_192:
        return QStringLiteral("5");
    case AudioQuality::mp3_128:
        return QStringLiteral("9");
    case AudioQuality::bestAudio:
        return {};
    }
    return {};
}
} // namespace

YTDLPArgumentBuilder::YTDLPArgumentBuilder()
    : m_lookup([](const QString& name) -> std::optional<QString> {
          auto found = YTDLPToolLocator::locate(name);
          if (!found)
              return std::nullopt;
          return *found;
      })
{
}

YTDLPArgumentBuilder::YTDLPArgumentBuilder(ToolLookup lookup)
    : m_lookup(std::move(lookup))
{
}

bool YTDLPArgumentBuilder::isAcceptableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QStringList YTDLPArgumentBuilder::arguments(const DownloadRequest& request) const
{
    QStringList args{QStringLiteral("--newline"), QStringLiteral("--progress"),
                     QStringLiteral("--http-chunk-size"), QStringLiteral("10M")};

    if (m_lookup) {
        if (const auto ffmpeg = m_lookup(QStringLiteral("ffmpeg"))) {
            args << QStringLiteral("--ffmpeg-location") << QFileInfo(*ffmpeg).absolutePath();
            // At the error level ffmpeg's last line, the one yt-dlp reports
            // when ffmpeg fails, says why. A failure ffmpeg itself lets pass
            // (its last writes) is read from its reports by the runner.
            args << QStringLiteral("--postprocessor-args") << QStringLiteral("ffmpeg:-loglevel repeat+error");
        }
    }

    switch (request.signInRoute.kind) {
    case SignInRoute::Kind::browser:
        args << QStringLiteral("--cookies-from-browser") << os::rawValue(request.signInRoute.browser);
        break;
    case SignInRoute::Kind::legacySetting:
        if (request.safariCookiesEnabled)
            args << QStringLiteral("--cookies-from-browser") << QStringLiteral("safari");
        break;
    case SignInRoute::Kind::anonymous:
        break;
    }

    args << QStringLiteral("-P") << request.destinationFolder;
    args << QStringLiteral("-o") << outputTemplate(request);
    if (request.driveNames != DriveNames::any)
        args << QStringLiteral("--windows-filenames");
    if (request.driveNames == DriveNames::asciiOnly)
        args << QStringLiteral("--restrict-filenames");

    if (request.playlistEnabled) {
        args << QStringLiteral("--yes-playlist") << QStringLiteral("--ignore-errors");
        if (request.playlistItems && !request.playlistItems->isEmpty()) {
            QStringList indexes;
            for (int index : *request.playlistItems)
                indexes << QString::number(index);
            args << QStringLiteral("--playlist-items") << indexes.join(QLatin1Char(','));
        } else {
            switch (request.playlistSelection) {
            case PlaylistSelection::all:
                break;
            case PlaylistSelection::firstN:
                if (request.playlistFirstN && *request.playlistFirstN > 0)
                    args << QStringLiteral("--playlist-items")
                         << QStringLiteral("1-") + QString::number(*request.playlistFirstN);
                break;
            case PlaylistSelection::range:
                if (request.playlistStart && *request.playlistStart > 0)
                    args << QStringLiteral("--playlist-start") << QString::number(*request.playlistStart);
                if (request.playlistEnd && *request.playlistEnd > 0)
                    args << QStringLiteral("--playlist-end") << QString::number(*request.playlistEnd);
                break;
            }
        }
    } else {
        args << QStringLiteral("--no-playlist");
    }

    if (request.mode == DownloadMode::audio) {
        args << QStringLiteral("-x") << QStringLiteral("--audio-format") << QStringLiteral("mp3");
        const QString quality = audioQualityValue(request.audioQuality);
        if (!quality.isEmpty())
            args << QStringLiteral("--audio-quality") << quality;
    } else {
        args << QStringLiteral("-f") << formatSelector(request.videoQuality, request.videoCompatibility);
        if (request.videoCompatibility == VideoCompatibility::mostCompatible)
            args << QStringLiteral("--merge-output-format") << QStringLiteral("mp4");
    }

    // "--" ends the options, so no link can ever be read as one.
    args << QStringLiteral("--") << request.sourceURL.toString(QUrl::FullyEncoded);
    return args;
}

QString YTDLPArgumentBuilder::outputTemplate(const DownloadRequest& request)
{
    const QString numbering = request.playlistNumberingEnabled ? kNumberTemplate : QString();
    if (!request.playlistEnabled)
        return numbering + kTitleTemplate;

    // The folder name and prefix come from the user or from a page's title.
    // yt-dlp reads "%(" as a field and expands "$NAME" and a leading "~" in
    // the template, so both are escaped; "." and ".." are refused; and the
    // result must name a place inside the download folder.
    QString folder = sanitizedPathComponent(request.playlistFolderName.trimmed());
    if (!staysInside(folder))
        folder.clear();
    const QString prefix = sanitizedPathComponent(request.playlistItemPrefix.trimmed());
    const QString folderPart = folder.isEmpty() ? QStringLiteral("%(playlist_title).200s") : templateLiteral(folder);
    return folderPart + QLatin1Char('/') + templateLiteral(prefix) + numbering + kTitleTemplate;
}

QString YTDLPArgumentBuilder::templateLiteral(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // yt-dlp's own "$$" escape still expands a variable name after it; a
    // field that never exists, with "$" as its default, gives a plain "$"
    // that shell-style expansion passes by.
    out.replace(QLatin1Char('$'), QStringLiteral("%(corvane_dollar|$)s"));
    return out;
}

bool YTDLPArgumentBuilder::staysInside(const QString& component)
{
    if (component.isEmpty() || component.contains(QLatin1Char('/')))
        return false;
    const QString base = QStringLiteral("/folder");
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + component);
    return joined.startsWith(base + QLatin1Char('/')) && joined.size() > base.size() + 1;
}

QString YTDLPArgumentBuilder::formatSelector(VideoQuality quality, VideoCompatibility compatibility)
{
    const QString f = heightFilter(quality);
    const QString plain = QStringLiteral("bv*") + f + QStringLiteral("+ba/b") + f;
    if (compatibility == VideoCompatibility::highestQuality)
        return plain;
    return QStringLiteral("bv*") + f + QStringLiteral("[vcodec^=avc1]+ba[acodec^=mp4a]") + QStringLiteral("/bv*") + f
        + QStringLiteral("[vcodec^=avc1]+ba") + QStringLiteral("/b") + f + QStringLiteral("[vcodec^=avc1]")
        + QLatin1Char('/') + plain;
}

QString YTDLPArgumentBuilder::sanitizedPathComponent(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case '/':
        case '\\':
        case ':':
        case '\n':
        case '\t':
        case '\r':
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    out = out.trimmed();
    // A leading "~" would be read as a home folder; "." and ".." name no
    // folder of their own.
    while (out.startsWith(QLatin1Char('~')))
        out = out.mid(1).trimmed();
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        return {};
    return out;
}
