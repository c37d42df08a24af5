/*
 * Converts a backup job to and from JSON, builds its rclone destination, compares it with other
 * jobs and words its texts for display. Reading is all or nothing: one missing required key or
 * ill-typed value rejects the whole job. The conflict checks trim and lowercase folders before
 * comparing, so spellings that differ only in case or outer slashes count as one place.
 */
#include "Backup/Model/BackupJob.h"

#include "Backup/Model/BackupProvider.h"
#include "OS/JsonCodec.h"

namespace {

using os::json::Json;

// Optional string with a default: absent or null reads as "", another type fails.
bool readLenientString(const Json& json, const char* key, QString& out)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = os::json::qstr(it->get<std::string>());
    return true;
}

// One item that is not a string fails the whole list, so a caller never works with a partly read
// set of rules.
std::optional<QStringList> stringArray(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList out;
    for (const Json& item : value) {
        if (!item.is_string())
            return std::nullopt;
        out.append(os::json::qstr(item.get<std::string>()));
    }
    return out;
}

Json toArray(const QStringList& list)
{
    Json arr = Json::array();
    for (const QString& s : list)
        arr.push_back(os::json::str(s));
    return arr;
}

// Gives an unencrypted job the empty key, so two unencrypted jobs on one remote count as sharing a
// root and are then told apart by their folders.
QString encryptedRootKey(const BackupJob& job)
{
    return job.encryption ? job.encryption->normalizedRootFolder().toLower() : QString();
}

} // namespace

Json BackupJob::toJson() const
{
    Json j = Json::object();
    j["id"] = os::json::str(os::json::encodeUuid(id));
    j["name"] = os::json::str(name);
    j["sourcePath"] = os::json::str(sourcePath);
    j["remoteName"] = os::json::str(remoteName);
    j["remoteFolder"] = os::json::str(remoteFolder);
    j["providerID"] = os::json::str(providerID);
    j["accountLabel"] = os::json::str(accountLabel);
    if (schedule)
        j["schedule"] = schedule->toJson();
    // Written even when empty, unlike the optional keys around it.
    j["includedSubpaths"] = toArray(includedSubpaths);
    if (encryption)
        j["encryption"] = encryption->toJson();
    if (versionRetentionDays)
        j["versionRetentionDays"] = *versionRetentionDays;
    // A list that is set but empty is still written, as [], and reads back as set, so it stays
    // distinct from an absent one.
    if (excludePatterns)
        j["excludePatterns"] = toArray(*excludePatterns);
    if (sourceVolumeID)
        j["sourceVolumeID"] = os::json::str(*sourceVolumeID);
    return j;
}

std::optional<BackupJob> BackupJob::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    BackupJob job;
    // Indexing a const object needs the key to exist, hence the contains check first.
    const auto id = json.contains("id") ? os::json::toUuid(json["id"]) : std::nullopt;
    const auto name = os::json::stringMember(json, "name");
    const auto source = os::json::stringMember(json, "sourcePath");
    const auto remote = os::json::stringMember(json, "remoteName");
    const auto folder = os::json::stringMember(json, "remoteFolder");
    if (!id || !name || !source || !remote || !folder)
        return std::nullopt;
    job.id = *id;
    job.name = *name;
    job.sourcePath = *source;
    job.remoteName = *remote;
    job.remoteFolder = *folder;
    if (!readLenientString(json, "providerID", job.providerID)
        || !readLenientString(json, "accountLabel", job.accountLabel))
        return std::nullopt;

    // Optional keys: absent or null means absent; a present value must read.
    const auto present = [&](const char* key) -> const Json* {
        const auto it = json.find(key);
        return it == json.end() || it->is_null() ? nullptr : &*it;
    };
    if (const Json* v = present("schedule")) {
        job.schedule = BackupSchedule::fromJson(*v);
        // A schedule that is present but unreadable rejects the job; otherwise it would silently
        // turn into a job without a schedule.
        if (!job.schedule)
            return std::nullopt;
    }
    if (const Json* v = present("includedSubpaths")) {
        const auto list = stringArray(*v);
        if (!list)
            return std::nullopt;
        job.includedSubpaths = *list;
    }
    if (const Json* v = present("encryption")) {
        job.encryption = BackupEncryption::fromJson(*v);
        // Dropping unreadable encryption instead would make destination() name the plain remote,
        // and the files would go up unencrypted.
        if (!job.encryption)
            return std::nullopt;
    }
    if (const Json* v = present("versionRetentionDays")) {
        const auto days = os::json::integerIn<int>(*v);
        if (!days)
            return std::nullopt;
        job.versionRetentionDays = *days;
    }
    if (const Json* v = present("excludePatterns")) {
        job.excludePatterns = stringArray(*v);
        if (!job.excludePatterns)
            return std::nullopt;
    }
    if (const Json* v = present("sourceVolumeID")) {
        if (!v->is_string())
            return std::nullopt;
        job.sourceVolumeID = os::json::qstr(v->get<std::string>());
    }
    return job;
}

// With remote "drive", folder "/Docs/" and suffix "/current" this gives "drive:Docs/current", or
// "qorbackupcrypt:Docs/current" when encrypted. The suffix is appended as it stands, so it must
// bring its own leading slash.
QString BackupJob::destination(const QString& suffix) const
{
    const QString remote = encryption ? BackupEncryption::cryptRemoteName() : remoteName;
    return remote + QLatin1Char(':') + BackupText::trimFolder(remoteFolder) + suffix;
}

std::optional<BackupJob> BackupJob::destinationConflict(const std::vector<BackupJob>& jobs) const
{
    const QString root = encryptedRootKey(*this);
    const QString folder = BackupText::trimFolder(remoteFolder).toLower();
    // One folder inside the other is as bad as the same folder: the outer
    // job's sync would delete the inner job's files as strays, and the inner
    // job would back up into the outer one's mirror.
    const auto nests = [](const QString& a, const QString& b) {
        // The added slash keeps the match on whole path components: "docs" nests with "docs/work"
        // but not with "docs2". An empty folder is the top of the remote, which contains every
        // other folder.
        return a == b || a.isEmpty() || b.isEmpty() || a.startsWith(b + u'/') || b.startsWith(a + u'/');
    };
    for (const BackupJob& other : jobs) {
        // The job's own id is skipped, so an edited job does not clash with its saved self.
        // Folders are compared only within the same remote and the same encrypted root.
        if (other.id != id && other.remoteName == remoteName && encryptedRootKey(other) == root
            && nests(BackupText::trimFolder(other.remoteFolder).toLower(), folder))
            return other;
    }
    return std::nullopt;
}

// Looks at the encrypted root alone and ignores remoteFolder: two jobs in separate subfolders of
// one root still conflict if their password names differ.
std::optional<BackupJob> BackupJob::passwordConflict(const std::vector<BackupJob>& jobs) const
{
    if (!encryption)
        return std::nullopt;
    const QString root = encryptedRootKey(*this);
    const QString key = encryption->normalizedKeyName();
    for (const BackupJob& other : jobs) {
        if (other.id == id || other.remoteName != remoteName || !other.encryption)
            continue;
        if (encryptedRootKey(other) == root && other.encryption->normalizedKeyName() != key)
            return other;
    }
    return std::nullopt;
}

QString BackupJob::routeSummary() const
{
    const BackupProvider* provider = BackupProvider::provider(providerID);
    // An unknown provider falls back to the remote's name, so the route always has a destination
    // part.
    const QString service = provider ? provider->displayName : remoteName;
    QString text = sourcePath + QStringLiteral(" \u2192 ") + service;
    // A label equal to the service name is left out, as it would only repeat the word before it.
    if (!accountLabel.isEmpty() && accountLabel != service)
        text += QStringLiteral(" \u00B7 ") + accountLabel;
    if (encryption)
        text += QStringLiteral(" \u00B7 encrypted");
    return text + QStringLiteral(" \u00B7 ") + BackupRetentionSection::summary(versionRetentionDays);
}

QString BackupJob::defaultName(const QString& sourcePath)
{
    // The last path component, as a trailing "/" does not count.
    QString path = sourcePath;
    // Stops at one character so that "/" survives. For example "/data/Photos//" becomes
    // "/data/Photos", whose last section is "Photos".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString last = path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1);
    // An empty path and the file system root have no usable name of their own.
    if (last.isEmpty() || last == QLatin1String("/"))
        return QStringLiteral("Backup");
    return last;
}

QString BackupRetentionSection::summary(std::optional<int> days)
{
    // Unset, zero and negative values all mean that no version expires. From 1 up, the text reads
    // "keeps versions 1 day" or "keeps versions 30 days".
    if (!days || *days < 1)
        return QStringLiteral("keeps all versions");
    return QStringLiteral("keeps versions %1 day%2").arg(*days).arg(*days == 1 ? "" : "s");
}
