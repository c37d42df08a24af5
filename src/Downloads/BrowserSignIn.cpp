/*
 * Decides how a download may borrow a browser's sign-in and turns yt-dlp's error output into
 * advice a user can act on. installedBrowsers looks for desktop entries and cookie files on disk,
 * and its kind of list feeds both routes, which orders the attempts, and signInAdvice, which words
 * the message and picks the button. Failures are matched by text: failureAdvice lower-cases the
 * output and tries its rules in a fixed order, so the first match wins. The functions keep no
 * state between calls apart from constant tables and compiled patterns.
 */
#include "BrowserSignIn.h"

#include <cerrno>
#include <QRegularExpression>
#include <iterator>

#include "OS/ChildProcess.h"
#include "Tools/YTDLPToolLocator.h"
#include "OS/Paths.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

QString DownloadFix::title() const
{
    switch (kind) {
    case Kind::openSignInPage:
        return browser ? QStringLiteral("Open ") + BrowserSignIn::displayName(*browser) : QStringLiteral("Open the site");
    case Kind::enableBrowserSignIn:
        return QStringLiteral("Use my browser sign-in");
    case Kind::openFullDiskAccess:
        return QStringLiteral("Open Settings");
    }
    return {};
}

namespace BrowserSignIn {

namespace {
bool isVideoSiteHost(const QString& host)
{
    // The dot in the suffix test matters: "m.youtube.com" matches, while "notyoutube.com" does
    // not.
    const QString h = host.toLower();
    return h == QLatin1String("youtu.be") || h == QLatin1String("youtube.com")
        || h.endsWith(QLatin1String(".youtube.com"));
}

std::optional<QString> hostOf(const std::optional<QUrl>& url)
{
    if (!url)
        return std::nullopt;
    // A URL without a host, such as a relative one, is treated like no URL at all, so callers have
    // a single case to handle.
    const QString host = url->host();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

// Where each browser keeps its cookie database under the user's home.
bool hasCookieStore(SignInBrowser browser)
{
    QString root;
    QStringList names;
    switch (browser) {
    case SignInBrowser::chrome:
        root = os::Paths::configHome() + QStringLiteral("/google-chrome");
        break;
    case SignInBrowser::edge:
        root = os::Paths::configHome() + QStringLiteral("/microsoft-edge");
        break;
    case SignInBrowser::brave:
        root = os::Paths::configHome() + QStringLiteral("/BraveSoftware/Brave-Browser");
        break;
    case SignInBrowser::firefox:
        root = os::Paths::home() + QStringLiteral("/.mozilla/firefox");
        break;
    case SignInBrowser::safari:
        return false;
    }
    // Chromium-based browsers may hold the database in the profile folder itself or in its Network
    // subfolder, so both places are tried; Firefox uses one file name.
    const QStringList candidates = browser == SignInBrowser::firefox
        ? QStringList{QStringLiteral("cookies.sqlite")}
        : QStringList{QStringLiteral("Cookies"), QStringLiteral("Network/Cookies")};
    const QDir dir(root);
    // Each direct subfolder of the root is taken as a possible profile, so a store in a profile
    // other than the default one is found too. A missing root lists nothing and gives false. A hit
    // shows only that the file exists, not that the user is signed in anywhere.
    for (const QString& profile : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        for (const QString& name : candidates) {
            if (QFileInfo(dir.filePath(profile + QLatin1Char('/') + name)).isFile())
                return true;
        }
    }
    return false;
}

QStringList applicationFolders()
{
    QStringList folders{os::Paths::dataHome() + QStringLiteral("/applications")};
    // An unset and an empty variable are treated alike, and both get the default search path that
    // the XDG Base Directory specification gives. The user's own folder stays ahead of the system
    // ones.
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    return folders;
}

std::optional<QString> installedDesktopID(SignInBrowser browser)
{
    const QStringList folders = applicationFolders();
    // The IDs form the outer loop, so their order outranks the folder order: "firefox" in the last
    // folder still wins over "firefox-esr" in the first. The ID is returned without its ".desktop"
    // ending, which is the form openURL hands to gtk-launch.
    for (const QString& id : desktopIDs(browser)) {
        for (const QString& folder : folders) {
            if (QFileInfo(folder + QLatin1Char('/') + id + QStringLiteral(".desktop")).isFile())
                return id;
        }
    }
    return std::nullopt;
}
} // namespace

QString displayName(SignInBrowser browser)
{
    switch (browser) {
    case SignInBrowser::chrome:
        return QStringLiteral("Chrome");
    case SignInBrowser::edge:
        return QStringLiteral("Edge");
    case SignInBrowser::brave:
        return QStringLiteral("Brave");
    case SignInBrowser::firefox:
        return QStringLiteral("Firefox");
    case SignInBrowser::safari:
        return QStringLiteral("Safari");
    }
    return {};
}

QList<SignInRoute> routes(bool enabled, std::optional<SignInBrowser> remembered,
                          const QList<SignInBrowser>& installed)
{
    if (!enabled)
        return {SignInRoute::anonymous()};
    // The result is an order of attempts: the remembered browser, then no sign-in, then the other
    // installed browsers. With Chrome and Firefox installed and Firefox remembered, it is Firefox,
    // anonymous, Chrome. A remembered browser that is no longer installed is left out, and the
    // anonymous route is always present.
    QList<SignInRoute> out;
    if (remembered && installed.contains(*remembered))
        out.append(SignInRoute::viaBrowser(*remembered));
    out.append(SignInRoute::anonymous());
    for (SignInBrowser browser : os::allCases<SignInBrowser>()) {
        if (installed.contains(browser) && browser != remembered)
            out.append(SignInRoute::viaBrowser(browser));
    }
    return out;
}

bool isSafariCookieBlocked(const QString& output)
{
    // Both the cookie file's name and a refusal must appear, since "permission denied" alone could
    // concern some other file. The two are looked for in the whole output and need not share a
    // line.
    const QString lower = output.toLower();
    return lower.contains(QLatin1String("cookies.binarycookies"))
        && (lower.contains(QLatin1String("operation not permitted")) || lower.contains(QLatin1String("permission denied")));
}

bool containsAny(const QString& text, const QStringList& markers)
{
    // The comparison is case-sensitive, so failureAdvice passes lower-cased text and its markers
    // have to be written in lower case as well. An empty marker list matches nothing.
    for (const QString& marker : markers) {
        if (text.contains(marker))
            return true;
    }
    return false;
}

std::optional<Advice> signInAdvice(const std::optional<QUrl>& url, const Evidence& evidence,
                                   const QList<SignInBrowser>& installed, bool enabled)
{
    if (!evidence.signInWall && !evidence.safariBlocked)
        return std::nullopt;
    // This comes before any look at the browsers: while the feature is off, switching it on is the
    // first step whichever of them is installed.
    if (!enabled)
        return Advice{QStringLiteral("This site wants a signed-in visitor for this video. Press “Use my browser "
                                     "sign-in” and the app will borrow the sign-in you already have in Chrome, "
                                     "Safari, Edge, Brave or Firefox."),
                      DownloadFix::enableBrowserSignIn()};

    // Takes the first browser in the list that is not Safari. With Safari blocked but Chrome
    // installed, the advice therefore names Chrome and asks for no change of permissions; the
    // settings advice is left for when Safari is the only candidate.
    std::optional<SignInBrowser> other;
    for (SignInBrowser browser : installed) {
        if (browser != SignInBrowser::safari) {
            other = browser;
            break;
        }
    }
    if (evidence.safariBlocked && !other)
        return Advice{QStringLiteral("This computer is not letting the app use Safari's sign-in. Press “Open "
                                     "Settings”, give Corvane read access to Safari's cookie file, reopen the app "
                                     "and press Retry."),
                      DownloadFix::openFullDiskAccess()};

    const QString text = QStringLiteral("This site wants a signed-in visitor, and none of your browsers is signed "
                                        "in to it. Sign in to ")
        + siteName(url) + QStringLiteral(" in ") + (other ? displayName(*other) : QStringLiteral("your browser"))
        + QStringLiteral(", then press Retry.");
    // With no other browser the fix carries an empty value, and its title becomes "Open the site"
    // instead of naming a browser.
    return Advice{text, DownloadFix::openSignInPage(other)};
}

namespace {
// Nothing at the address. When yt-dlp's general reader ("[generic]") is the
// one that found nothing, no site reader knew the link, so nothing says it
// was a video.
QString notFoundAdvice(const QString& lowerOutput)
{
    bool generic = false;
    // The reader's tag and the error must stand on the same line. A "[generic]" line earlier in
    // the output does not count when a different reader reports the 404.
    for (const QStringView line : QStringView(lowerOutput).split(u'\n')) {
        if (line.contains(QLatin1String("[generic]"))
            && (line.contains(QLatin1String("http error 404")) || line.contains(QLatin1String("http error 410"))
                || line.contains(QLatin1String("file not found"))))
            generic = true;
    }
    if (generic)
        return QStringLiteral("Nothing was found at this link — the page may have been removed or moved, or the "
                              "address may be mistyped. Nothing is wrong with the app.");
    return QStringLiteral("This video is no longer where the page points — it may have been removed or moved. "
                          "Nothing is wrong with the app.");
}
} // namespace

bool saysDriveIsFull(const QString& errorLine)
{
    // The reason closes the line; what comes before it may be a title.
    static const QRegularExpression pythonError(QStringLiteral("\\[Errno (\\d+)\\] [^\\[\\]]*$"));
    const QString line = errorLine.trimmed();
    // The tail after the number may hold no square brackets, so a match is the last bracketed part
    // of the line. "unable to write data: [Errno 28] No space left on device" yields 28, which is
    // ENOSPC on Linux. Any other number settles the answer as false, without trying the plain
    // endings below.
    if (const auto match = pythonError.match(line); match.hasMatch()) {
        const int error = match.captured(1).toInt();
        if (error == ENOSPC || error == EDQUOT)
            return true;
        // Writing the bytes of a file the drive has taken already: the FUSE
        // FAT driver refuses them with EPERM when it has no room.
        if (error == EPERM && line.contains(QLatin1String("unable to write data")))
            return true;
        return false;
    }
    return line.endsWith(QLatin1String(": No space left on device"))
        || line.endsWith(QLatin1String(": Disk quota exceeded"));
}

std::optional<QString> failureAdvice(const QString& output)
{
    struct Rule {
        QStringList markers;
        const char* advice;
    };
    // The order and positions in this table carry meaning. The first three rules are tried before
    // the HTTP status, the fourth has no text of its own and must never reach fromUtf8 in the
    // loops, and the rest come last. A rule added or moved needs kBeforeStatusRules and the index
    // 3 below adjusted with it.
    static const Rule rules[] = {
        {{QStringLiteral("http error 403"), QStringLiteral("requested format is not available"),
          QStringLiteral("nsig extraction failed"), QStringLiteral("signature extraction failed"),
          QStringLiteral("sabr-only streaming"), QStringLiteral("is older than 90 days"),
          QStringLiteral("unable to extract yt initial data"), QStringLiteral("player response"),
          QStringLiteral("no supported javascript runtime")},
         "This usually means the downloader itself is out of date — YouTube changes often, and old copies get "
         "refused. Open Settings → Tools and update yt-dlp, then try again."},
        {{QStringLiteral("sign in to confirm"), QStringLiteral("this video is age-restricted"),
          QStringLiteral("confirm your age"), QStringLiteral("account cookies")},
         "This site wants a signed-in visitor for this video. Turn on “Use my browser sign-in” in Settings and "
         "make sure you're signed in to YouTube in your browser."},
        {{QStringLiteral("video unavailable"), QStringLiteral("private video"), QStringLiteral("removed by the uploader"),
          QStringLiteral("not available in your country"), QStringLiteral("members-only")},
         "The video itself isn't available to download — it may be private, removed, or restricted in your "
         "region. Nothing is wrong with the app."},
        // Told by notFoundAdvice.
        {{QStringLiteral("http error 404"), QStringLiteral("http error 410"), QStringLiteral("file not found")}, nullptr},
        {{QStringLiteral("unable to download webpage"), QStringLiteral("connection timed out"),
          QStringLiteral("temporary failure in name resolution"), QStringLiteral("network is unreachable")},
         "The connection to the site failed. Check your internet connection and try again."},
    };
    const QString lower = output.toLower();
    constexpr int kBeforeStatusRules = 3;
    for (int i = 0; i < kBeforeStatusRules; ++i) {
        if (containsAny(lower, rules[i].markers))
            return QString::fromUtf8(rules[i].advice);
    }
    // The site answered, so the connection is fine: say what the answer was.
    static const QRegularExpression status(QStringLiteral("http error (\\d{3})"));
    // The status goes before the connection rule because one line can fit both: "unable to
    // download webpage: http error 503" should tell of a server problem, not a lost connection.
    // Only the first status in the output is read. A 403 does not get this far, as the first rule
    // has already taken it.
    if (const auto match = status.match(lower); match.hasMatch()) {
        const int code = match.captured(1).toInt();
        const QString number = QString::number(code);
        if (code == 404 || code == 410)
            return notFoundAdvice(lower);
        if (code == 429)
            return QStringLiteral("The site is turning requests away for now because too many arrived (HTTP 429). "
                                  "Wait a while, then try again.");
        if (code >= 400 && code < 500)
            return QStringLiteral("The site refused this request (HTTP ") + number
                + QStringLiteral("). Check that the link is right and still public.");
        if (code >= 500 && code < 600)
            return QStringLiteral("The site's server ran into a problem (HTTP ") + number
                + QStringLiteral("). Your connection is fine; try again later.");
    }
    // Catches "file not found" reported without a status code. A status outside the ranges above
    // also falls through to here.
    if (containsAny(lower, rules[3].markers))
        return notFoundAdvice(lower);
    for (int i = kBeforeStatusRules + 1; i < int(std::size(rules)); ++i) {
        if (containsAny(lower, rules[i].markers))
            return QString::fromUtf8(rules[i].advice);
    }
    return std::nullopt;
}

QString withoutReportBoilerplate(const QString& message)
{
    // yt-dlp asks for a bug report and a self-update after many plain site
    // errors; neither helps here (tools are updated in Settings › Tools).
    static const QRegularExpression report(
        QStringLiteral("[;.]?\\s*please report this issue on\\b.*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression confirm(
        QStringLiteral("[;.]?\\s*confirm you are on the latest version using\\s+yt-dlp\\s+-U\\.?"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cause(QStringLiteral("\\s*\\(caused by <[^>]*>\\)"));
    QString text = message;
    // This pattern runs to the end of the whole message, across line breaks, so anything after the
    // request is dropped too. "HTTP Error 404: Not Found (caused by <HTTPError 404: Not Found>);
    // please report this issue on ..." loses its tail here and the bracketed cause below, leaving
    // "HTTP Error 404: Not Found".
    text.remove(report);
    text.remove(confirm);
    text.remove(cause);
    return text.trimmed();
}

QString siteName(const std::optional<QUrl>& url)
{
    const auto host = hostOf(url);
    if (!host)
        return QStringLiteral("the site");
    if (isVideoSiteHost(*host))
        return QStringLiteral("YouTube");
    if (host->startsWith(QLatin1String("www.")))
        return host->mid(4);
    return *host;
}

std::optional<QUrl> signInPageURL(const std::optional<QUrl>& url)
{
    const auto host = hostOf(url);
    if (!host)
        return std::nullopt;
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(isVideoSiteHost(*host) ? QStringLiteral("www.youtube.com") : *host);
    page.setPath(QStringLiteral("/"));
    return page;
}

QStringList desktopIDs(SignInBrowser browser)
{
    switch (browser) {
    case SignInBrowser::chrome:
        return {QStringLiteral("google-chrome")};
    case SignInBrowser::edge:
        return {QStringLiteral("microsoft-edge")};
    case SignInBrowser::brave:
        return {QStringLiteral("brave-browser")};
    case SignInBrowser::firefox:
        return {QStringLiteral("firefox"), QStringLiteral("firefox-esr")};
    case SignInBrowser::safari:
        return {};
    }
    return {};
}

QList<SignInBrowser> installedBrowsers()
{
    QList<SignInBrowser> out;
    for (SignInBrowser browser : os::allCases<SignInBrowser>()) {
        // Both signs are required: a cookie file can outlast an uninstalled browser, and a browser
        // that has never run has no cookies to borrow. Safari has neither here, so it is never in
        // this list.
        if (installedDesktopID(browser) && hasCookieStore(browser))
            out.append(browser);
    }
    return out;
}

void openURL(const QUrl& url, std::optional<SignInBrowser> browser)
{
    // Each step that fails, from finding the desktop entry to starting the launcher, falls through
    // to the system's default handler, so the link is still handed on when the wanted browser
    // cannot be started.
    if (browser) {
        if (const auto id = installedDesktopID(*browser)) {
            if (const auto launcher = YTDLPToolLocator::locate(QStringLiteral("gtk-launch"))) {
                if (os::ChildProcess::startDetached(*launcher, {*id, url.toString(QUrl::FullyEncoded)}))
                    return;
            }
        }
    }
    QDesktopServices::openUrl(url);
}

} // namespace BrowserSignIn
