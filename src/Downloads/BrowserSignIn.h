#pragma once
#include "Downloads/YTDLPArgumentBuilder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The one-click remedy offered with a failed download.
struct DownloadFix {
    enum class Kind { openSignInPage, enableBrowserSignIn, openFullDiskAccess };
    Kind kind = Kind::openSignInPage;
    std::optional<SignInBrowser> browser; // for openSignInPage

    static DownloadFix openSignInPage(std::optional<SignInBrowser> b) { return {Kind::openSignInPage, b}; }
    static DownloadFix enableBrowserSignIn() { return {Kind::enableBrowserSignIn, std::nullopt}; }
    static DownloadFix openFullDiskAccess() { return {Kind::openFullDiskAccess, std::nullopt}; }

    QString title() const;
    bool operator==(const DownloadFix&) const = default;
};

// Which browsers' sign-in to try for a download, how to read a failed run,
// and what to advise when nothing worked.
namespace BrowserSignIn {

struct Evidence {
    bool signInWall = false;
    bool safariBlocked = false;
    bool operator==(const Evidence&) const = default;
};

struct Advice {
    QString text;
    DownloadFix fix;
    bool operator==(const Advice&) const = default;
};

QString displayName(SignInBrowser browser);

QList<SignInRoute> routes(bool enabled, std::optional<SignInBrowser> remembered,
                          const QList<SignInBrowser>& installed);
bool isSafariCookieBlocked(const QString& output);
bool containsAny(const QString& text, const QStringList& markers);
std::optional<Advice> signInAdvice(const std::optional<QUrl>& url, const Evidence& evidence,
                                   const QList<SignInBrowser>& installed, bool enabled);
std::optional<QString> failureAdvice(const QString& output);
// An error line of yt-dlp without its request to report a bug and update.
QString withoutReportBoilerplate(const QString& message);
// Whether one of yt-dlp's error lines (or ffmpeg's, which it passes on)
// says the drive ran out of room. Only error lines may be given: any other
// line can hold a title that says anything.
bool saysDriveIsFull(const QString& errorLine);
QString siteName(const std::optional<QUrl>& url);
std::optional<QUrl> signInPageURL(const std::optional<QUrl>& url);

// This system: a browser counts as installed when its desktop entry exists and
// its cookie store is in the user's home. Safari never is on Linux.
QList<SignInBrowser> installedBrowsers();
// The desktop entries (without ".desktop") a browser may be installed under.
QStringList desktopIDs(SignInBrowser browser);
// Opens a page in the given browser when it is installed, else the usual way.
void openURL(const QUrl& url, std::optional<SignInBrowser> browser);

} // namespace BrowserSignIn
