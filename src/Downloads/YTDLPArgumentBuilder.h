#pragma once
#include "App/AppSettings.h"
#include "OS/RawEnum.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

enum class PlaylistSelection { all, firstN, range };
template <>
struct os::RawEnum<PlaylistSelection> {
    static constexpr std::pair<PlaylistSelection, std::string_view> table[] = {
        {PlaylistSelection::all, "all"},
        {PlaylistSelection::firstN, "firstN"},
        {PlaylistSelection::range, "range"}};
};

// The browsers whose sign-in a download may borrow; the raw value is also the
// name yt-dlp's "--cookies-from-browser" takes.
enum class SignInBrowser { chrome, edge, brave, firefox, safari };
template <>
struct os::RawEnum<SignInBrowser> {
    static constexpr std::pair<SignInBrowser, std::string_view> table[] = {
        {SignInBrowser::chrome, "chrome"},
        {SignInBrowser::edge, "edge"},
        {SignInBrowser::brave, "brave"},
        {SignInBrowser::firefox, "firefox"},
        {SignInBrowser::safari, "safari"}};
};

// Whose cookies one attempt borrows.
struct SignInRoute {
    enum class Kind { browser, legacySetting, anonymous };
    Kind kind = Kind::legacySetting;
    SignInBrowser browser = SignInBrowser::chrome; // meaningful for `browser` only

    static SignInRoute viaBrowser(SignInBrowser b) { return {Kind::browser, b}; }
    static SignInRoute legacySetting() { return {Kind::legacySetting, SignInBrowser::chrome}; }
    static SignInRoute anonymous() { return {Kind::anonymous, SignInBrowser::chrome}; }

    bool isBrowser() const { return kind == Kind::browser; }
    bool operator==(const SignInRoute& other) const
    {
        return kind == other.kind && (kind != Kind::browser || browser == other.browser);
    }
};

enum class DriveNames { any, noReservedCharacters, asciiOnly };

// Turns one download request into the argument list of one yt-dlp run.
class YTDLPArgumentBuilder {
public:
    struct DownloadRequest {
        QUrl sourceURL;
        DownloadMode mode = DownloadMode::video;
        VideoQuality videoQuality = VideoQuality::p1080;
        VideoCompatibility videoCompatibility = VideoCompatibility::mostCompatible;
        AudioQuality audioQuality = AudioQuality::mp3_256;
        QString destinationFolder;
        bool playlistNumberingEnabled = false;
        bool playlistEnabled = false;
        PlaylistSelection playlistSelection = PlaylistSelection::all;
        std::optional<int> playlistFirstN;
        std::optional<int> playlistStart;
        std::optional<int> playlistEnd;
        std::optional<QList<int>> playlistItems;
        QString playlistFolderName;
        QString playlistItemPrefix;
        bool safariCookiesEnabled = false;
        SignInRoute signInRoute = SignInRoute::legacySetting();
        // Names the destination drive takes. yt-dlp names its files itself,
        // so it is told the form: without ':' and the like (a FAT stick), and
        // in ASCII alone where the drive refuses other letters as well.
        DriveNames driveNames = DriveNames::any;

        bool operator==(const DownloadRequest&) const = default;
    };

    // Finds a tool by name: its path, or nothing. Defaults to the tool locator.
    using ToolLookup = std::function<std::optional<QString>(const QString& name)>;

    YTDLPArgumentBuilder();
    explicit YTDLPArgumentBuilder(ToolLookup lookup);

    // Looks up ffmpeg on every call. The link always comes last, after "--".
    QStringList arguments(const DownloadRequest& request) const;

    static QString formatSelector(VideoQuality quality, VideoCompatibility compatibility);
    static QString sanitizedPathComponent(const QString& text);
    static QString outputTemplate(const DownloadRequest& request);
    // Text that yt-dlp's output template reads as itself ("%" and "$" escaped).
    static QString templateLiteral(const QString& text);
    // Whether one path component names a folder inside its parent.
    static bool staysInside(const QString& component);

    // Only http(s) links with a host are handed to yt-dlp.
    static bool isAcceptableLink(const QUrl& url);

private:
    ToolLookup m_lookup;
};

using DownloadRequest = YTDLPArgumentBuilder::DownloadRequest;
