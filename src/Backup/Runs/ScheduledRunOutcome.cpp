/*
 * Carries the result of a scheduled run from the shell script that produces it to the outcome the
 * window shows. The bash text built at the end writes one JSON object; fromBytes parses it,
 * fromJson checks it strictly, and backupOutcome converts it, taking its message from
 * failureMessage. Anything malformed yields no record at all rather than a half-filled one. The
 * remaining functions word the reasons for particular failures. The member names and kinds in the
 * bash text, toJson and fromJson have to stay in step, as do the exit statuses 75 and 77 with the
 * scripts that return them.
 */
#include "Backup/Runs/ScheduledRunOutcome.h"

#include "OS/JsonCodec.h"
#include "OS/ShellQuote.h"

#include <cmath>
#include <algorithm>
#include <climits>

namespace {

using os::json::Json;

// Three answers rather than two, because the caller accepts a missing member but rejects the whole
// record over one of the wrong kind.
enum class Presence { absent, present, wrongKind };

// Optional members: missing and null both read as absent; another kind makes
// the record undecodable.
template <typename T>
Presence optionalMember(const Json& json, const char* key, std::optional<T>& out)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return Presence::absent;
    // The kind expected follows from T: text for QString, otherwise an integer. A count written as
    // 12.0 is a float in JSON and is therefore the wrong kind here, unlike exitStatus, which may
    // be a whole float.
    if constexpr (std::is_same_v<T, QString>) {
        if (!it->is_string())
            return Presence::wrongKind;
        out = os::json::qstr(it->get<std::string>());
    } else {
        if (!it->is_number_integer())
            return Presence::wrongKind;
        out = it->template get<std::int64_t>();
    }
    return Presence::present;
}

} // namespace

// An unset optional is left out here, while the bash writer puts null for a missing reason or
// count; optionalMember reads both as absent, so the two forms decode alike.
Json ScheduledRunOutcome::toJson() const
{
    Json j = Json::object();
    j["jobID"] = os::json::str(jobID);
    j["startedAt"] = startedAt;
    j["finishedAt"] = finishedAt;
    j["exitStatus"] = exitStatus;
    j["watchdogKilled"] = watchdogKilled;
    if (reason)
        j["reason"] = os::json::str(*reason);
    if (volumeUUID)
        j["volumeUUID"] = os::json::str(*volumeUUID);
    if (filesTransferred)
        j["filesTransferred"] = *filesTransferred;
    if (bytesTransferred)
        j["bytesTransferred"] = *bytesTransferred;
    return j;
}

std::optional<ScheduledRunOutcome> ScheduledRunOutcome::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    ScheduledRunOutcome out;
    const auto id = os::json::stringMember(json, "jobID");
    const auto started = json.find("startedAt");
    const auto finished = json.find("finishedAt");
    const auto status = json.find("exitStatus");
    const auto watchdog = json.find("watchdogKilled");
    // All required members are checked before a value is taken out, since reading a JSON value as
    // the wrong type would throw.
    if (!id || started == json.end() || !started->is_number() || finished == json.end() || !finished->is_number()
        || status == json.end() || watchdog == json.end() || !watchdog->is_boolean())
        return std::nullopt;
    if (status->is_number_integer()) {
        const auto value = status->get<std::int64_t>();
        // Checked while still 64 bits wide, because narrowing to int first would turn an
        // out-of-range status into some other number.
        if (value < INT_MIN || value > INT_MAX)
            return std::nullopt;
        out.exitStatus = int(value);
    } else if (status->is_number_float()) {
        const double value = status->get<double>();
        // A float passes only when it is whole and fits an int: 75.0 becomes 75, while 75.5
        // rejects the record.
        if (value != std::trunc(value) || value < INT_MIN || value > INT_MAX)
            return std::nullopt;
        out.exitStatus = int(value);
    } else {
        return std::nullopt;
    }
    out.jobID = *id;
    out.startedAt = started->get<double>();
    out.finishedAt = finished->get<double>();
    out.watchdogKilled = watchdog->get<bool>();
    // Each call fills its field when the member is present and leaves it unset when absent; the
    // first wrong kind ends the chain and discards the record.
    if (optionalMember(json, "reason", out.reason) == Presence::wrongKind
        || optionalMember(json, "volumeUUID", out.volumeUUID) == Presence::wrongKind
        || optionalMember(json, "filesTransferred", out.filesTransferred) == Presence::wrongKind
        || optionalMember(json, "bytesTransferred", out.bytesTransferred) == Presence::wrongKind)
        return std::nullopt;
    return out;
}

// Gives nothing both for bytes that are not JSON and for JSON that is not a full record; the
// caller cannot tell the two apart.
std::optional<ScheduledRunOutcome> ScheduledRunOutcome::fromBytes(const QByteArray& bytes)
{
    const auto parsed = os::json::parse(bytes);
    return parsed ? fromJson(*parsed) : std::nullopt;
}

// The order of the tests decides which text wins. A watchdog stop comes first, whatever the status
// or reason; then a recorded reason, which is more exact than a text chosen by status; then the
// texts for known statuses. No message means the run succeeded.
std::optional<QString> ScheduledRunOutcome::failureMessage() const
{
    if (watchdogKilled)
        return QStringLiteral("The scheduled run passed 4 hours and was stopped. Check the log, then run it once by "
                              "hand.");
    // A reason recorded with status 0 is ignored, so a successful run never shows a failure text.
    // An empty reason falls through to the status texts.
    if (reason && !reason->isEmpty() && exitStatus != 0)
        return *reason;
    if (exitStatus == 0)
        return std::nullopt;
    if (exitStatus == 75)
        return QStringLiteral("Skipped \u2014 another backup is running.");
    if (exitStatus == 77)
        return QStringLiteral("This computer is waiting for permission to read the backup drive \u2014 open Corvane.");
    // Any other status is shown as a number, so 23 without a reason reads "(status 23)".
    return QStringLiteral("The scheduled run stopped early (status ") + QString::number(exitStatus)
           + QStringLiteral("). Check the log, then run it once by hand.");
}

BackupOutcome ScheduledRunOutcome::backupOutcome() const
{
    BackupOutcome out;
    // Seconds become milliseconds, rounded to the nearest: 1700000000.5 gives 1700000000500. The
    // importer compares this date with the stored outcome to decide whether the record is new.
    out.date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(finishedAt * 1000.0)), Qt::UTC);
    // The record holds 64 bits but the outcome an int, so 3000000000 is cut to 2147483647, and a
    // negative or absent count becomes 0.
    out.filesTransferred = int(std::clamp<qint64>(filesTransferred.value_or(0), 0, INT_MAX));
    out.bytesTransferred = bytesTransferred.value_or(0);
    // If the clock was set back during the run, the end can lie before the start; the duration is
    // then 0 rather than negative.
    out.duration = std::max(0.0, finishedAt - startedAt);
    out.succeeded = exitStatus == 0 && !watchdogKilled;
    out.message = failureMessage();
    // A skipped run still has succeeded false and carries a message; this flag is what sets it
    // apart from a failure. A watchdog stop takes precedence, as it does in failureMessage.
    if (exitStatus == 75 && !watchdogKilled)
        out.skipped = true;
    // Absent counts were turned into 0 above, so this flag is the only way to tell "nothing sent"
    // from "not known". It needs both counts.
    if (filesTransferred && bytesTransferred)
        out.countsRecorded = true;
    if (exitStatus == 77 && !watchdogKilled)
        out.needsAccess = true;
    return out;
}

QString ScheduledRunOutcome::missingRunnerReason()
{
    return QStringLiteral("The backup did not run: its runner script is missing. Open Corvane and open Backup once "
                          "to rewrite it.");
}

QString ScheduledRunOutcome::keyringLockedReason()
{
    return QStringLiteral("The backup did not run: the keyring is locked, so the passphrase of its cloud connection "
                          "could not be read. Unlock the keyring (log in to your desktop, or open Passwords and Keys), "
                          "then run it again.");
}

QString ScheduledRunOutcome::destinationFullReason()
{
    return QStringLiteral("The destination is full, so the backup stopped before it finished. Free some space "
                          "there, then run it again.");
}

QString ScheduledRunOutcome::sourceDisconnectedReason(const QString& sourcePath)
{
    return QStringLiteral("The backup stopped because the drive holding \u201C") + sourcePath
           + QStringLiteral("\u201D was disconnected during the run. The backup was left as it was; plug the drive in "
                            "again and run the backup again.");
}

QString ScheduledRunOutcome::lockNotMadeReason()
{
    return QStringLiteral("The backup did not run: it couldn't make its run lock, which keeps two runs of one "
                          "backup apart. Check that the folder for temporary files can be written, then run it "
                          "again.");
}

// The folder flag matters only when count is "1"; the text for several items covers files and
// folders together.
QString ScheduledRunOutcome::caseTwinsReason(const QString& first, bool folder, const QString& count)
{
    // The number is compared as text, so it must come as plain digits: "01" would get the plural
    // wording. The two-argument arg() fills both places in one pass, so a "%1" inside a file name
    // stays as it is.
    if (count != QLatin1String("1"))
        return QStringLiteral("%1 files or folders were not backed up, the first \u201C%2\u201D: the destination "
                              "does not tell capital letters apart, and each has a twin in its folder whose name "
                              "differs only in capitals. Rename one of each pair, then run the backup again.")
            .arg(count, first);
    if (folder)
        return QStringLiteral("The folder \u201C%1\u201D was not backed up: the destination does not tell capital "
                              "letters apart, and another folder beside it has the same name in different capitals. "
                              "Rename one of the two, then run the backup again.")
            .arg(first);
    return QStringLiteral("The file \u201C%1\u201D was not backed up: the destination does not tell capital letters "
                          "apart, and another file in its folder has the same name in different capitals. Rename "
                          "one of the two, then run the backup again.")
        .arg(first);
}

QString ScheduledRunOutcome::refusedNamesReason(const QString& first, const QString& count)
{
    if (count != QLatin1String("1"))
        return QStringLiteral("%1 files were not backed up, the first \u201C%2\u201D: the destination can't hold "
                              "their names. Rename them, then run the backup again.")
            .arg(count, first);
    return QStringLiteral("The file \u201C%1\u201D was not backed up: the destination can't hold its name. Rename "
                          "it, then run the backup again.")
        .arg(first);
}

// Here count is the total, not the number left over. With three names shown and a count of 5, the
// list reads “a”, “b”, “c” and 2 more.
QString ScheduledRunOutcome::unreadableItemsReason(const QStringList& shown, qint64 count)
{
    QStringList names;
    // Cut to the shorter of the two lengths, because first() must not be asked for more items than
    // the list has.
    for (const QString& name : shown.first(std::min(shown.size(), unreadableNamesShown)))
        names << unreadableItemName(name);
    QString list = names.join(QStringLiteral(", "));
    // Measured against the names really listed, so two names and a count of 5 give "and 3 more";
    // when all are listed there is no tail.
    if (count > names.size())
        list += unreadableItemsMore(QString::number(count - names.size()));
    return unreadableItemsSentence(list, QString::number(count));
}

// Names arrive already quoted and joined, tail included. The singular text has only the place for
// the names, while the plural takes the count first and the names second.
QString ScheduledRunOutcome::unreadableItemsSentence(const QString& names, const QString& count)
{
    if (count == QLatin1String("1"))
        return QStringLiteral("One item in the source could not be read (permission denied), so it was not backed "
                              "up: %1. Until it can be read, files deleted from the source stay in the backup. Check "
                              "its permissions, then run the backup again.")
            .arg(names);
    return QStringLiteral("%1 items in the source could not be read (permission denied), so they were not backed up: "
                          "%2. Until they can be read, files deleted from the source stay in the backup. Check their "
                          "permissions, then run the backup again.")
        .arg(count, names);
}

QString ScheduledRunOutcome::unreadableItemName(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

QString ScheduledRunOutcome::unreadableItemsMore(const QString& count)
{
    return QStringLiteral(" and ") + count + QStringLiteral(" more");
}

QString ScheduledRunOutcome::writeOutcomeFunction(const QString& jobID, const QString& outcomePath,
                                                  const QString& statsPath)
{
    // The reason may carry a path, so it is escaped for JSON here rather
    // than trusted to hold no quote, backslash or control character. Counts
    // are read only when this run started rclone: a refused or skipped run
    // must not report the numbers an earlier run left in the side file.
    const QStringList lines = {
        QStringLiteral("OUTCOME_FILE=") + os::shellQuoted(outcomePath),
        QStringLiteral("STATS_FILE=") + os::shellQuoted(statsPath),
        // Each helper leaves its answer in a variable: a command substitution
        // would start a process for every field of every outcome.
        QStringLiteral("json_string() {"),
        QStringLiteral("  local s=\"$1\" c i o u"),
        QStringLiteral("  s=\"${s//\\\\/\\\\\\\\}\""),
        QStringLiteral("  s=\"${s//\\\"/\\\\\\\"}\""),
        QStringLiteral("  if [[ \"$s\" == *[[:cntrl:]]* ]]; then"),
        QStringLiteral("    for ((i = 1; i < 32; i++)); do"),
        QStringLiteral("      printf -v o '%03o' \"$i\""),
        QStringLiteral("      printf -v c \"\\\\$o\""),
        QStringLiteral("      printf -v u '\\\\u%04x' \"$i\""),
        QStringLiteral("      s=\"${s//\"$c\"/\"$u\"}\""),
        QStringLiteral("    done"),
        QStringLiteral("  fi"),
        QStringLiteral("  JSON_STRING=\"\\\"$s\\\"\""),
        QStringLiteral("}"),
        QStringLiteral("stats_count() {"),
        QStringLiteral("  local line=\"\""),
        QStringLiteral("  STATS_COUNT=null"),
        QStringLiteral("  if [ \"${SYNC_STARTED:-0}\" = 1 ] && [ -f \"$STATS_FILE\" ]; then"),
        QStringLiteral("    { IFS= read -r line <\"$STATS_FILE\"; } 2>/dev/null || true"),
        QStringLiteral("    if [[ \"$line\" =~ \\\"$1\\\":([0-9]+) ]]; then STATS_COUNT=\"${BASH_REMATCH[1]}\"; fi"),
        QStringLiteral("  fi"),
        QStringLiteral("}"),
        // What the run sent: the files rclone said it copied, as the source
        // holds them. Its own byte count takes in files that failed half-way
        // (a destination that filled up). Sized once, at the end.
        QStringLiteral("sent_counts() {"),
        QStringLiteral("  local list=\"$STATS_FILE.copied\""),
        QStringLiteral("  SENT_FILES=0"),
        QStringLiteral("  SENT_BYTES=0"),
        QStringLiteral("  [ -s \"$list\" ] || return 0"),
        QStringLiteral("  SENT_FILES=\"$(wc -l <\"$list\")\" || true"),
        QStringLiteral("  SENT_BYTES=\"$( { cd -- \"${SOURCE:-}\" && tr '\\n' '\\0' <\"$list\" | xargs -0 -r stat -c %s --; } 2>/dev/null"
                       " | awk '{ s += $1 } END { printf \"%.0f\", s }')\" || true"),
        QStringLiteral("  [[ \"$SENT_FILES\" =~ ^[0-9]+$ ]] || SENT_FILES=0"),
        QStringLiteral("  [[ \"$SENT_BYTES\" =~ ^[0-9]+$ ]] || SENT_BYTES=0"),
        QStringLiteral("  rm -f -- \"$list\" 2>/dev/null || true"),
        QStringLiteral("}"),
        QStringLiteral("write_outcome() {"),
        QStringLiteral("  local reason=null now volume files bytes"),
        QStringLiteral("  printf -v now '%(%s)T' -1"),
        QStringLiteral("  if [ -n \"${3:-}\" ]; then json_string \"$3\"; reason=\"$JSON_STRING\"; fi"),
        QStringLiteral("  json_string \"${VOLUME_UUID:-}\"; volume=\"$JSON_STRING\""),
        QStringLiteral("  stats_count transfers; files=\"$STATS_COUNT\""),
        QStringLiteral("  stats_count bytes; bytes=\"$STATS_COUNT\""),
        QStringLiteral("  if [ \"$files\" != null ]; then sent_counts; files=\"$SENT_FILES\"; bytes=\"$SENT_BYTES\"; fi"),
        QStringLiteral("  printf '{\"jobID\":\"%s\",\"startedAt\":%s,\"finishedAt\":%s,\"exitStatus\":%s,"
                       "\"watchdogKilled\":%s,\"reason\":%s,\"volumeUUID\":%s,\"filesTransferred\":%s,"
                       "\"bytesTransferred\":%s}\\n' \\"),
        QStringLiteral("    ") + os::shellQuoted(jobID.toLower())
            + QStringLiteral(" \"$START_TS\" \"$now\" \"$1\" \"$2\" \"$reason\" \"$volume\" \"$files\" \"$bytes\" \\"),
        QStringLiteral("    > \"$OUTCOME_FILE\" 2>/dev/null || true"),
        QStringLiteral("}"),
    };
    // The closing newline lets the caller append more script text without it running into the
    // final brace.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
