/*
 * Words the warning given before an account is unlinked, and converts the account record to and
 * from JSON. The warning ties backups to the account by remote name alone. toJson() and fromJson()
 * must agree on the member names and the date format, or saved records no longer load.
 */
#include "Backup/Model/BackupConnection.h"

#include "Backup/Model/BackupJob.h"
#include "OS/JsonCodec.h"

QString BackupConnection::unlinkWarning(const std::vector<BackupJob>& jobs, const QStringList& foreignJobs) const
{
    QString text = QStringLiteral("Its sign-in is removed from this computer. Files already backed up stay in the "
                                  "cloud and are not touched.");
    // Two matching jobs "Photos" and "Docs" give "2 backups use this account and can't run until
    // you pick another one: Photos, Docs". With no match the paragraph is left out.
    QStringList affected;
    for (const BackupJob& job : jobs) {
        if (job.remoteName == remoteName)
            affected.append(job.name);
    }
    if (!affected.isEmpty()) {
        text += QStringLiteral("\n\n");
        text += affected.size() == 1
                    ? QStringLiteral("1 backup uses this account and can't run")
                    : QString::number(affected.size()) + QStringLiteral(" backups use this account and can't run");
        text += QStringLiteral(" until you pick another one: ") + affected.join(QStringLiteral(", "))
                + QStringLiteral(". A scheduled run against it will fail and notify you.");
    }
    if (!foreignJobs.isEmpty()) {
        // Kept in a variable because the closing words, "it" or "them", must agree with the
        // opening ones.
        const bool one = foreignJobs.size() == 1;
        text += QStringLiteral("\n\n");
        text += one ? QStringLiteral("Another scheduled job on this computer also uses this sign-in")
                    : QString::number(foreignJobs.size())
                          + QStringLiteral(" other scheduled jobs on this computer also use this sign-in");
        text += QStringLiteral(" and will fail once it's gone: ") + foreignJobs.join(QStringLiteral(", "))
                + QStringLiteral(". You'll be asked whether to remove ") + (one ? QStringLiteral("it") : QStringLiteral("them"))
                + QStringLiteral(" next.");
    }
    return text;
}

os::json::Json BackupConnection::toJson() const
{
    os::json::Json j = os::json::Json::object();
    j["providerID"] = os::json::str(providerID);
    j["remoteName"] = os::json::str(remoteName);
    j["accountLabel"] = os::json::str(accountLabel);
    j["connectedAt"] = os::json::encodeDate(connectedAt);
    return j;
}

// All or nothing: one absent or unreadable member rejects the record, and BackupConnectionStore
// then rejects the whole list. Other members are ignored.
std::optional<BackupConnection> BackupConnection::fromJson(const os::json::Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto provider = os::json::stringMember(json, "providerID");
    const auto remote = os::json::stringMember(json, "remoteName");
    const auto label = os::json::stringMember(json, "accountLabel");
    const auto it = json.find("connectedAt");
    // The end iterator must not be dereferenced, so a missing date is caught before toDate().
    const auto when = it == json.end() ? std::nullopt : os::json::toDate(*it);
    if (!provider || !remote || !label || !when)
        return std::nullopt;
    return BackupConnection{*provider, *remote, *label, *when};
}
