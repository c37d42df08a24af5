#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Decides which download path a link takes, and what a downloaded file is called.
// Every function is pure and may run on any thread.
namespace DownloadRouting {

struct Target {
    enum class Kind { directFile, mediaPage, unusable };
    Kind kind = Kind::unusable;
    QUrl url;        // directFile and mediaPage
    QString message; // unusable: the text shown to the user

    static Target directFile(const QUrl& url) { return {Kind::directFile, url, {}}; }
    static Target mediaPage(const QUrl& url) { return {Kind::mediaPage, url, {}}; }
    static Target unusable(const QString& message) { return {Kind::unusable, {}, message}; }

    // One line for under the link field.
    QString summary() const;

    bool operator==(const Target& other) const
    {
        return kind == other.kind && (kind == Kind::unusable ? message == other.message : url == other.url);
    }
};

// The 55 lower-case extensions that mark a direct file, in table order.
const QStringList& directFileExtensionList();
const QSet<QString>& directFileExtensions();

Target classify(const QString& text);
// The link when the whole text is one http(s) link to a listed file type or a
// cloud-file download form; none otherwise.
std::optional<QUrl> directFileURL(const QString& text);
bool isCloudFileLink(const QUrl& url);

// The link's last path component, percent-decoded, trailing slashes ignored;
// empty for a link to the root.
QString lastPathComponent(const QUrl& url);

// Reduces a file name offered by a server or a link to one path component:
// slashes and control characters become "_", surrounding whitespace goes,
// and what is left empty, "." or ".." becomes "download".
QString safeFilename(const QString& name);

} // namespace DownloadRouting
