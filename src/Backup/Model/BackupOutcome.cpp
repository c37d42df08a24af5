/*
 * Turns a run's outcome and a scan's expectation into JSON and back, and words a run's duration
 * for display. Reading is all or nothing: a required member that is missing or of the wrong type
 * refuses the whole record, so a caller never gets a half-filled one. Optional members may be
 * absent or null and then stay empty, and writing leaves empty ones out.
 */
#include "Backup/Model/BackupOutcome.h"

#include "OS/JsonCodec.h"

#include <cmath>

namespace {

using os::json::Json;

// An absent member and a value that integerIn refuses look the same to the caller. T is the type
// asked for: int for file counts, qint64 for byte counts.
template <class T>
std::optional<T> integer(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end())
        return std::nullopt;
    return os::json::integerIn<T>(*it);
}

std::optional<double> number(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// Optional member: true when absent or null (out stays empty), false on a wrong type.
bool optionalBool(const Json& json, const char* key, std::optional<bool>& out)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

std::optional<QDateTime> dateMember(const Json& json, const char* key)
{
    const auto it = json.find(key);
    return it == json.end() ? std::nullopt : os::json::toDate(*it);
}

} // namespace

QString BackupOutcome::durationText() const
{
    // This test has to come first, because converting NaN or infinity to qint64 is undefined.
    if (!std::isfinite(duration))
        return QStringLiteral("\u2014");
    // Fractions are cut, not rounded, so 59.9 shows as "59 s" and never as "60 s".
    if (duration < 60)
        return QStringLiteral("%1 s").arg(qint64(std::trunc(duration)));
    // For 3725.8, t is 3725 and m is 62, which gives "1 h 2 min": from one hour on, the seconds
    // are dropped. 120 gives "2 min" without a seconds part.
    const qint64 t = qint64(std::trunc(duration));
    const qint64 m = t / 60;
    if (t >= 3600)
        return QStringLiteral("%1 h %2 min").arg(m / 60).arg(m % 60);
    if (t % 60 != 0)
        return QStringLiteral("%1 min %2 s").arg(m).arg(t % 60);
    return QStringLiteral("%1 min").arg(m);
}

Json BackupOutcome::toJson() const
{
    Json j = Json::object();
    j["date"] = os::json::encodeDate(date);
    j["filesTransferred"] = filesTransferred;
    j["bytesTransferred"] = std::int64_t(bytesTransferred);
    j["duration"] = duration;
    j["succeeded"] = succeeded;
    // Unset members are left out, so an unset flag and a false one stay distinct when read back.
    if (message)
        j["message"] = os::json::str(*message);
    if (skipped)
        j["skipped"] = *skipped;
    if (countsRecorded)
        j["countsRecorded"] = *countsRecorded;
    if (needsAccess)
        j["needsAccess"] = *needsAccess;
    return j;
}

std::optional<BackupOutcome> BackupOutcome::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    BackupOutcome o;
    const auto when = dateMember(json, "date");
    const auto files = integer<int>(json, "filesTransferred");
    const auto bytes = integer<qint64>(json, "bytesTransferred");
    const auto duration = number(json, "duration");
    const auto succeeded = json.find("succeeded");
    // The dereferences below rely on this check. The end test for "succeeded" stands before its
    // type test because an end iterator must not be read.
    if (!when || !files || !bytes || !duration || succeeded == json.end() || !succeeded->is_boolean())
        return std::nullopt;
    o.date = *when;
    o.filesTransferred = *files;
    o.bytesTransferred = *bytes;
    o.duration = *duration;
    o.succeeded = succeeded->get<bool>();
    if (const auto it = json.find("message"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        o.message = os::json::qstr(it->get<std::string>());
    }
    if (!optionalBool(json, "skipped", o.skipped) || !optionalBool(json, "countsRecorded", o.countsRecorded)
        || !optionalBool(json, "needsAccess", o.needsAccess))
        return std::nullopt;
    return o;
}

Json BackupExpectation::toJson() const
{
    Json j = Json::object();
    j["files"] = files;
    j["bytes"] = std::int64_t(bytes);
    j["skippedFiles"] = skippedFiles;
    j["scannedAt"] = os::json::encodeDate(scannedAt);
    return j;
}

std::optional<BackupExpectation> BackupExpectation::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto files = integer<int>(json, "files");
    const auto bytes = integer<qint64>(json, "bytes");
    const auto skipped = integer<int>(json, "skippedFiles");
    const auto scanned = dateMember(json, "scannedAt");
    if (!files || !bytes || !skipped || !scanned)
        return std::nullopt;
    // The values go in by position, in the order the fields are declared. Both file counts are
    // int, so swapping those fields in the struct would mix them up without an error.
    return BackupExpectation{*files, *bytes, *skipped, *scanned};
}
