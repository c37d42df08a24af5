/*
 * Holds the fixed list of backup services and answers lookups, grouping and connection labels from
 * it. The list is built on first use and not changed afterwards, so the references and pointers
 * handed out stay good while the program runs; grouping hands out copies instead. A label depends
 * on how the service signs in: its display name, the end of an access key, or user and host.
 */
#include "Backup/Model/BackupProvider.h"

namespace {

using Auth = BackupProvider::Authentication;

std::vector<BackupProvider> makeCatalogue()
{
    // The braces fill the struct by position, and several neighbouring fields are strings, so a
    // reordering in the struct has to be matched here.
    const auto entry = [](const char* id, const char* name, const char* backend, QMap<QString, QString> options,
                          Auth auth, const QString& mark) {
        return BackupProvider{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(backend),
                              std::move(options), auth, mark};
    };
    const QString server = QStringLiteral("\u25C7");
    // The order here is the order within all() and within each group. Entries may share a backend:
    // Amazon S3, Wasabi and Oracle Cloud all use "s3" and differ in their provider option.
    // Changing an id would leave jobs stored with the old one without a match.
    return {
        entry("google-drive", "Google Drive", "drive", {}, Auth::signIn, QStringLiteral("\u25B2")),
        entry("onedrive", "OneDrive", "onedrive", {}, Auth::signIn, QStringLiteral("\u25E7")),
        entry("dropbox", "Dropbox", "dropbox", {}, Auth::signIn, QStringLiteral("\u25C8")),
        entry("box", "Box", "box", {}, Auth::signIn, QStringLiteral("B")),
        entry("icloud", "iCloud Drive", "iclouddrive", {}, Auth::signIn, QStringLiteral("\u2601")),
        entry("proton", "Proton Drive", "protondrive", {}, Auth::signIn, QStringLiteral("\u25D0")),
        entry("pcloud", "pCloud", "pcloud", {}, Auth::signIn, QStringLiteral("\u25D1")),
        entry("mega", "Mega", "mega", {}, Auth::signIn, QStringLiteral("M")),
        entry("jottacloud", "Jottacloud", "jottacloud", {}, Auth::signIn, QStringLiteral("J")),
        entry("yandex", "Yandex Disk", "yandex", {}, Auth::signIn, QStringLiteral("Y")),
        entry("s3", "Amazon S3", "s3", {{QStringLiteral("provider"), QStringLiteral("AWS")}}, Auth::accessKey,
              QStringLiteral("S3")),
        entry("backblaze", "Backblaze B2", "b2", {}, Auth::accessKey, QStringLiteral("B2")),
        entry("wasabi", "Wasabi", "s3", {{QStringLiteral("provider"), QStringLiteral("Wasabi")}}, Auth::accessKey,
              QStringLiteral("W")),
        entry("azure-blob", "Azure Blob", "azureblob", {}, Auth::accessKey, QStringLiteral("Az")),
        entry("oracle", "Oracle Cloud", "s3", {{QStringLiteral("provider"), QStringLiteral("Other")}},
              Auth::accessKey, QStringLiteral("OCI")),
        entry("sftp", "SFTP", "sftp", {}, Auth::serverCredentials, server),
        entry("smb", "SMB", "smb", {}, Auth::serverCredentials, server),
        entry("webdav", "WebDAV", "webdav", {}, Auth::serverCredentials, server),
        entry("nextcloud", "Nextcloud", "webdav", {{QStringLiteral("vendor"), QStringLiteral("nextcloud")}},
              Auth::serverCredentials, QStringLiteral("N")),
    };
}

// A server address may carry "user:password@" before the host; a label never
// shows it, so a password typed into the address is not stored in the label.
QString withoutUserInfo(const QString& address)
{
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    const qsizetype authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    // Stopping at the first slash leaves an "@" in the path alone: "host/a@b" comes back
    // unchanged.
    qsizetype authorityEnd = address.indexOf(QLatin1Char('/'), authorityStart);
    if (authorityEnd < 0)
        authorityEnd = address.size();
    // Taking the last "@" also removes a password that contains one: "user:p@ss@host" becomes
    // "host".
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart)
        return address;
    return address.left(authorityStart) + address.mid(at + 1);
}

} // namespace

const std::vector<BackupProvider>& BackupProvider::all()
{
    // The language runs this initialisation once, even when several threads call at the same time.
    static const std::vector<BackupProvider> catalogue = makeCatalogue();
    return catalogue;
}

// The pointer leads into the catalogue itself, so the caller doesn't own it and must not delete
// it.
const BackupProvider* BackupProvider::provider(const QString& id)
{
    for (const BackupProvider& p : all()) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

std::vector<std::pair<BackupProvider::Authentication, std::vector<BackupProvider>>>
BackupProvider::groupedByAuthentication()
{
    std::vector<std::pair<Authentication, std::vector<BackupProvider>>> groups;
    // Looping over the kinds on the outside sets the order of the groups, whatever order the
    // catalogue has.
    for (Authentication kind : os::allCases<Authentication>()) {
        std::vector<BackupProvider> members;
        for (const BackupProvider& p : all()) {
            if (p.authentication == kind)
                members.push_back(p);
        }
        if (!members.empty())
            groups.emplace_back(kind, std::move(members));
    }
    return groups;
}

QString BackupProvider::accountLabel(const QMap<QString, QString>& credentials) const
{
    // Absent and empty differ here: an "access_key_id" that is present but empty still wins over
    // "account", and the label falls back to the display name.
    const auto value = [&](const char* key) -> std::optional<QString> {
        const auto it = credentials.find(QString::fromLatin1(key));
        if (it == credentials.end())
            return std::nullopt;
        return *it;
    };
    switch (authentication) {
    case Authentication::signIn: return displayName;
    case Authentication::accessKey: {
        const QString key = value("access_key_id").value_or(value("account").value_or(QString()));
        // A key of four characters or fewer would be shown whole, so it gives the display name
        // instead. "ABCDE1234" shows only its last four, "1234".
        if (key.size() > 4)
            return QStringLiteral("key \u00B7\u00B7\u00B7") + key.right(4);
        return displayName;
    }
    case Authentication::serverCredentials: {
        const QString user = value("user").value_or(QString());
        // "host" is preferred over "url", and either one loses its user part before it goes into
        // the label.
        const QString host = withoutUserInfo(value("host").value_or(value("url").value_or(QString())));
        return user.isEmpty() ? host : user + QLatin1Char('@') + host;
    }
    }
    return displayName;
}
