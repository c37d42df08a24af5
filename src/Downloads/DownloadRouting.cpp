/*
 * Sorts pasted text into direct file, media page or unusable, and derives file names from links.
 * classify asks directFileURL first and treats what it turns down as a media page if it is still a
 * web link. directFileURL goes by the extension of the last path component, then by the host, path
 * and query patterns in isCloudFileLink. The only shared data are constant tables.
 */
#include "Downloads/DownloadRouting.h"

#include "Downloads/LinkProbe.h"

namespace DownloadRouting {

namespace {

// Google Drive's web host, the domains under which Google serves Drive file
// downloads, Dropbox's web domain and its direct-content host.
const QString kDriveHost = QStringLiteral("drive.google.com");
const QStringList kGoogleContentDomains = {QStringLiteral("googleusercontent.com"),
                                           QStringLiteral("usercontent.google.com")};
const QString kDropboxDomain = QStringLiteral("dropbox.com");
const QString kDropboxContentHost = QStringLiteral("dl.dropboxusercontent.com");

bool hostIsOrEndsWith(const QString& host, const QString& domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
    }
}

// The text after the last full stop; a name whose only full stop is its
// first character (".profile") has none.
qsizetype extensionDot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An index, not the text: "a.tar.gz" gives 5, ".profile" and a name without a dot give -1.
    return dot > 0 ? dot : -1;
}

} // namespace

const QStringList& directFileExtensionList()
{
    static const QStringList list = {
        // archives and disk images
        "zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "dmg", "iso", "img", "pkg",
        // documents
        "pdf", "epub", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "csv",
        // video
        "mp4", "mov", "mkv", "avi", "webm",
        // audio
        "mp3", "m4a", "wav", "flac", "aac",
        // images
        "png", "jpg", "jpeg", "gif", "webp", "heic", "tiff", "svg",
        // installers and packages
        "apk", "ipa", "exe", "msi", "deb", "rpm", "appimage", "jar",
        // data and models
        "json", "xml", "sqlite", "db", "bin", "safetensors", "gguf", "torrent"};
    return list;
}

const QSet<QString>& directFileExtensions()
{
    // Built once from the list, for lookup without order. Entries must be lower case, because
    // directFileURL lowers the extension before it looks here.
    static const QSet<QString> set(directFileExtensionList().cbegin(), directFileExtensionList().cend());
    return set;
}

QString lastPathComponent(const QUrl& url)
{
    // Split the encoded path so that an encoded slash stays inside its component.
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Decoding comes after the split, so "/files/a%2Fb.zip" gives "a/b.zip". The result can
    // therefore hold a slash and must go through safeFilename before it names a file. For the
    // root, lastIndexOf gives -1 and the result is empty.
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
}

Target classify(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Target::unusable(QStringLiteral("Paste a link to get started."));
    // Must come before the media page test, which a direct link would pass as well.
    if (const auto url = directFileURL(trimmed))
        return Target::directFile(*url);
    if (LinkProbe::isWebLink(trimmed))
        return Target::mediaPage(QUrl(trimmed));
    return Target::unusable(QStringLiteral("That doesn't look like a web link."));
}

std::optional<QUrl> directFileURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    // A space or line break left inside after trimming means the text is more than one bare link.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(' ')) || std::any_of(trimmed.cbegin(), trimmed.cend(), isLineBreak))
        return std::nullopt;
    if (!LinkProbe::isWebLink(trimmed))
        return std::nullopt;
    const QUrl url(trimmed);
    // The extension of the path's last component; query and fragment do not count.
    const QString name = lastPathComponent(url);
    const qsizetype dot = extensionDot(name);
    if (dot >= 0 && directFileExtensions().contains(name.mid(dot + 1).toLower()))
        return url;
    if (isCloudFileLink(url))
        return url;
    return std::nullopt;
}

bool isCloudFileLink(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const QString path = url.path().toLower();
    const QString query = url.query().toLower();
    // This answer is final for the host: "/uc?id=1" counts, while "/file/d/1/view" without the
    // export query does not and is left to be a media page.
    if (host == kDriveHost)
        return path.startsWith(QLatin1String("/uc")) || query.contains(QLatin1String("export=download"));
    for (const QString& domain : kGoogleContentDomains) {
        if (hostIsOrEndsWith(host, domain))
            return path.contains(QLatin1String("download")) || query.contains(QLatin1String("export=download"));
    }
    if (hostIsOrEndsWith(host, kDropboxDomain))
        return query.contains(QLatin1String("dl=1"));
    // This host does not end in ".dropbox.com", so it gets past the test above, and it counts
    // whatever its path or query.
    return host == kDropboxContentHost;
}

QString safeFilename(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool control = c.category() == QChar::Other_Control;
        out.append(c == QLatin1Char('/') || control ? QLatin1Char('_') : c);
    }
    out = out.trimmed();
    // Tested after trimming, so that " .. " is caught too. A name such as "../x" has already
    // become ".._x" and stays as it is.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("download");
    return out;
}

QString Target::summary() const
{
    switch (kind) {
    case Kind::directFile: {
        QString name = lastPathComponent(url);
        // Happens for a cloud link accepted by host alone that points to the root. The word
        // matches the fallback in safeFilename.
        if (name.isEmpty())
            name = QStringLiteral("download");
        return QStringLiteral("Direct file — ") + name +
               QStringLiteral(". Downloads straight to your Downloads folder, and can be paused.");
    }
    case Kind::mediaPage: return QStringLiteral("Media page — the video or audio on this page. Pick a format below.");
    case Kind::unusable: return message;
    }
    // Reached only if kind holds a value outside the enum, since each enumerator returns above.
    return message;
}

} // namespace DownloadRouting
