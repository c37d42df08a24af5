/*
 * Keeps the backup jobs, their last outcomes and their scan expectations in memory and in three
 * records of the user defaults. A change first takes in what another process wrote to the records
 * concerned, then edits the memory copy, emits the signal and writes the record back. For this the
 * store remembers the bytes it last read or wrote for each record and compares them with the
 * stored ones. An unreadable job list is kept aside and reported, and health() turns the last
 * outcome into a state to show.
 */
#include "Backup/Model/BackupJobStore.h"

#include "OS/JsonCodec.h"
#include "OS/UserDefaults.h"

#include <QCoreApplication>

namespace {

using os::json::Json;

// Maps are stored as a flat array alternating a job's UUID and its value.
template <class T>
std::optional<QHash<QUuid, T>> decodeMap(const Json& json)
{
    // Each key needs its value, so an odd count cannot be a valid map: two jobs make four entries,
    // id, value, id, value.
    if (!json.is_array() || json.size() % 2 != 0)
        return std::nullopt;
    QHash<QUuid, T> out;
    for (std::size_t i = 0; i < json.size(); i += 2) {
        const auto id = os::json::toUuid(json[i]);
        const auto value = T::fromJson(json[i + 1]);
        // One bad pair fails the whole map. If an id appears twice, the later value replaces the
        // earlier one.
        if (!id || !value)
            return std::nullopt;
        out.insert(*id, *value);
    }
    return out;
}

// QHash has no fixed order, so the same map may be written with its pairs in a different sequence.
// Only the adjacency of key and value matters to decodeMap.
template <class T>
Json encodeMap(const QHash<QUuid, T>& map)
{
    Json arr = Json::array();
    for (auto it = map.begin(); it != map.end(); ++it) {
        arr.push_back(os::json::str(os::json::encodeUuid(it.key())));
        arr.push_back(it.value().toJson());
    }
    return arr;
}

// A single unreadable job rejects the list; skipping it would lose that job at the next save.
std::optional<std::vector<BackupJob>> decodeJobs(const Json& json)
{
    if (!json.is_array())
        return std::nullopt;
    std::vector<BackupJob> jobs;
    for (const Json& item : json) {
        auto job = BackupJob::fromJson(item);
        if (!job)
            return std::nullopt;
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

// When the record loads nothing, the target keeps its initial value. When a value loads but does
// not decode, the target is also left alone and the record is marked, which unreadableJobList()
// relies on for the jobs.
template <class T, class Decode>
void loadInto(BackupStoredRecords& record, T& target, Decode decode)
{
    if (const auto json = record.load()) {
        if (auto value = decode(*json))
            target = std::move(*value);
        else
            record.markUndecodable();
    }
}

} // namespace

BackupJobStore::BackupJobStore(os::UserDefaults& defaults, QObject* parent)
    : BackupJobStore(defaults, false, parent)
{
}

BackupJobStore::BackupJobStore(os::UserDefaults& defaults, bool writesInBackground, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_jobsRecord(defaults, jobsKey, QStringLiteral("list of backup jobs"))
    , m_outcomesRecord(defaults, outcomesKey, QStringLiteral("results of the last backup runs"))
    , m_expectationsRecord(defaults, expectationsKey, QStringLiteral("results of the last source scans"))
{
    // A settings file that cannot be read holds a job list that cannot be either.
    m_unreadableSettingsCopy = defaults.unreadableFileCopy();
    // These bytes are the baseline for the takeIn methods: as long as the stored bytes equal them,
    // no other process has changed the record.
    m_jobsBytes = defaults.data(jobsKey);
    m_outcomesBytes = defaults.data(outcomesKey);
    m_expectationsBytes = defaults.data(expectationsKey);
    loadInto(m_jobsRecord, m_jobs, decodeJobs);
    loadInto(m_outcomesRecord, m_outcomes, decodeMap<BackupOutcome>);
    loadInto(m_expectationsRecord, m_expectations, decodeMap<BackupExpectation>);
    // The job list is kept aside at once, so the user can be told where.
    if (m_jobsRecord.isUndecodable())
        (void)m_jobsRecord.keepAside();
    // Must be set before migrateLegacyJob, whose save picks the direct or the background path by
    // this flag.
    m_writesInBackground = writesInBackground;
    // Nothing is moved into a list that could not be read.
    if (!unreadableJobList())
        migrateLegacyJob();
}

std::optional<QString> BackupJobStore::unreadableJobList() const
{
    const auto named = [](const QString& path) { return QStringLiteral("“%1”").arg(path); };
    // Damage to the whole settings file is reported before damage to the list alone. The optional
    // being set signals the damage; an empty path inside it means that no copy was made.
    if (m_unreadableSettingsCopy) {
        const QString kept = m_unreadableSettingsCopy->isEmpty()
                                 ? QStringLiteral("It was left as it is.")
                                 : QStringLiteral("A copy was kept as %1.").arg(named(*m_unreadableSettingsCopy));
        return QStringLiteral("The backup jobs couldn't be read: the settings file %1 that holds them is damaged. %2")
            .arg(named(m_defaults.filePath()), kept);
    }
    if (m_jobsRecord.isUndecodable()) {
        const QString copy = m_jobsRecord.keptAsidePath();
        const QString kept = copy.isEmpty() ? QStringLiteral("It was left as it is.")
                                            : QStringLiteral("A copy was kept as %1.").arg(named(copy));
        return QStringLiteral("The list of backup jobs in %1 couldn't be read. %2").arg(named(m_defaults.filePath()), kept);
    }
    return std::nullopt;
}

// Built on the first call and kept until the process ends. The kind of application is examined
// only then, so the application object must exist before that call for a window to get background
// writes.
BackupJobStore& BackupJobStore::shared()
{
    static BackupJobStore* store = [] {
        // The window's store: its imports, saves and scans never wait on the
        // file. The command line's writes land before it reports them.
        const QCoreApplication* app = QCoreApplication::instance();
        return new BackupJobStore(os::UserDefaults::standard(), app && app->inherits("QGuiApplication"));
    }();
    return *store;
}

// In background mode the result does not tell how the write on disk ends; a failure there is
// announced through writeFailed.
bool BackupJobStore::persist(BackupStoredRecords& record, const Json& value)
{
    if (!m_writesInBackground)
        return record.store(value);
    return record.storeSoon(value, this, [this](const QString& sentence) { Q_EMIT writeFailed(sentence); });
}

void BackupJobStore::migrateLegacyJob()
{
    // Jobs already in the list take precedence, which also keeps the migration from running again
    // once it has been saved.
    if (!m_jobs.empty())
        return;
    const auto bytes = m_defaults.data(legacyJobKey);
    const auto json = bytes ? os::json::parse(*bytes) : std::nullopt;
    const auto job = json ? BackupJob::fromJson(*json) : std::nullopt;
    if (!job)
        return;
    m_jobs = {*job};
    // The old record goes only once the new one is saved (or queued: the
    // background writer keeps a change that failed and writes it together
    // with the next, so the file never loses the old record without the new).
    if (!persistJobs())
        return;
    if (m_writesInBackground) {
        // A removal that fails leaves only a record that is never read again
        // (the job list is no longer empty); the list's own failure is told.
        m_defaults.removeSoon(legacyJobKey);
        m_defaults.removeSoon(legacyLastRunKey);
        return;
    }
    m_defaults.remove(legacyJobKey);
    m_defaults.remove(legacyLastRunKey);
}

QString BackupJobStore::filePath() const { return m_defaults.filePath(); }

// Hands out a copy, so editing it changes nothing until it is passed to save().
std::optional<BackupJob> BackupJobStore::job(const QUuid& id) const
{
    for (const BackupJob& j : m_jobs) {
        if (j.id == id)
            return j;
    }
    return std::nullopt;
}

// Another process (the command line, from any session) may have saved the
// list since this store read it. A change is made to that list, so it never
// writes an older copy over theirs.
void BackupJobStore::takeInJobsChangedOnDisk()
{
    const auto bytes = m_defaults.data(jobsKey);
    // A missing record leaves the jobs in memory as they are. The two maps below treat a missing
    // record as an empty map instead.
    if (bytes == m_jobsBytes || !bytes)
        return;
    const auto json = os::json::parse(*bytes);
    auto jobs = json ? decodeJobs(*json) : std::nullopt;
    if (!jobs)
        return; // kept aside by the record before it is replaced
    m_jobs = std::move(*jobs);
    // The baseline moves only after a successful decode, so bytes that could not be read are
    // examined again at the next change.
    m_jobsBytes = bytes;
    Q_EMIT jobsChanged();
}

// The same for the two maps: a job the command line deleted took its
// records with it, and a write of this store's older copy would bring them
// back.
void BackupJobStore::takeInOutcomesChangedOnDisk()
{
    const auto bytes = m_defaults.data(outcomesKey);
    if (bytes == m_outcomesBytes)
        return;
    // Stays empty if the record is gone, so outcomes removed elsewhere disappear here too.
    QHash<QUuid, BackupOutcome> outcomes;
    if (bytes) {
        const auto json = os::json::parse(*bytes);
        auto decoded = json ? decodeMap<BackupOutcome>(*json) : std::nullopt;
        if (!decoded)
            return;
        outcomes = std::move(*decoded);
    }
    m_outcomes = std::move(outcomes);
    m_outcomesBytes = bytes;
    Q_EMIT outcomesChanged();
}

// Works as for the outcomes: unchanged bytes return early, a missing record empties the map, and
// unreadable bytes leave both map and baseline untouched.
void BackupJobStore::takeInExpectationsChangedOnDisk()
{
    const auto bytes = m_defaults.data(expectationsKey);
    if (bytes == m_expectationsBytes)
        return;
    QHash<QUuid, BackupExpectation> expectations;
    if (bytes) {
        const auto json = os::json::parse(*bytes);
        auto decoded = json ? decodeMap<BackupExpectation>(*json) : std::nullopt;
        if (!decoded)
            return;
        expectations = std::move(*decoded);
    }
    m_expectations = std::move(expectations);
    m_expectationsBytes = bytes;
    Q_EMIT expectationsChanged();
}

// Adds the job, or replaces the one with the same id in place so the order of the list holds. The
// memory copy and the signal come before the write, so a false result means the change is visible
// but was not saved.
bool BackupJobStore::save(const BackupJob& job)
{
    // Has to precede the search: it may replace the whole vector, which would invalidate the
    // iterator found below.
    takeInJobsChangedOnDisk();
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const BackupJob& j) { return j.id == job.id; });
    if (it != m_jobs.end())
        *it = job;
    else
        m_jobs.push_back(job);
    Q_EMIT jobsChanged();
    return persistJobs();
}

// Removes the job from all three records. Each one is brought up to date first, so writing them
// back does not undo another process's changes. An unknown id removes nothing, but the signals and
// writes still happen.
bool BackupJobStore::remove(const QUuid& jobID)
{
    takeInJobsChangedOnDisk();
    takeInOutcomesChangedOnDisk();
    takeInExpectationsChangedOnDisk();
    std::erase_if(m_jobs, [&](const BackupJob& j) { return j.id == jobID; });
    m_outcomes.remove(jobID);
    m_expectations.remove(jobID);
    Q_EMIT jobsChanged();
    Q_EMIT outcomesChanged();
    Q_EMIT expectationsChanged();
    return persistAll();
}

// Replaces any earlier expectation of the job. The id is not checked against the job list.
bool BackupJobStore::setExpectation(const BackupExpectation& expectation, const QUuid& jobID)
{
    takeInExpectationsChangedOnDisk();
    m_expectations.insert(jobID, expectation);
    Q_EMIT expectationsChanged();
    return persistExpectations();
}

// Keeps one outcome per job: the new one overwrites the last, and no history builds up.
bool BackupJobStore::recordOutcome(const BackupOutcome& outcome, const QUuid& jobID)
{
    takeInOutcomesChangedOnDisk();
    m_outcomes.insert(jobID, outcome);
    Q_EMIT outcomesChanged();
    return persistOutcomes();
}

bool BackupJobStore::persistJobs()
{
    Json arr = Json::array();
    for (const BackupJob& j : m_jobs)
        arr.push_back(j.toJson());
    if (!persist(m_jobsRecord, arr))
        return false;
    // Fetched again after the write so that the store's own change is not later mistaken for one
    // by another process. After a failed write the old baseline stays.
    m_jobsBytes = m_defaults.data(jobsKey);
    return true;
}

bool BackupJobStore::persistOutcomes()
{
    if (!persist(m_outcomesRecord, encodeMap(m_outcomes)))
        return false;
    m_outcomesBytes = m_defaults.data(outcomesKey);
    return true;
}

bool BackupJobStore::persistExpectations()
{
    if (!persist(m_expectationsRecord, encodeMap(m_expectations)))
        return false;
    m_expectationsBytes = m_defaults.data(expectationsKey);
    return true;
}

bool BackupJobStore::persistAll()
{
    // Each result is stored first because chaining the calls with && would skip the remaining
    // records after one failure.
    const bool jobs = persistJobs();
    const bool outcomes = persistOutcomes();
    const bool expectations = persistExpectations();
    return jobs && outcomes && expectations;
}

// The order of the checks decides the state: a skipped run is "behind" and a lack of access is
// "needsAccess" even if the outcome also says it succeeded. The outcome's own message is
// preferred, with a fixed sentence when it has none.
BackupJobStore::Health BackupJobStore::health(const BackupJob& job, const QDateTime& now) const
{
    const auto it = m_outcomes.constFind(job.id);
    if (it == m_outcomes.constEnd())
        return {Health::Kind::neverRun, {}};
    const BackupOutcome& o = *it;
    if (o.skipped.value_or(false))
        return {Health::Kind::behind, o.message.value_or(QStringLiteral("Skipped \u2014 another backup is running."))};
    if (o.needsAccess.value_or(false))
        return {Health::Kind::needsAccess,
                o.message.value_or(QStringLiteral("Corvane can't read the backup drive \u2014 check its file "
                                                  "permissions, then open Corvane."))};
    if (o.succeeded) {
        // Without a schedule there is no due time, so a successful run stays healthy however old
        // it is.
        if (!job.schedule)
            return {Health::Kind::healthy, {}};
        // Limits are in seconds and leave slack beyond the interval: 3 hours for hourly, 2 days
        // for daily and 9 days for weekly jobs. The starting value equals the daily one.
        qint64 limit = 172800;
        switch (job.schedule->frequency) {
        case BackupSchedule::Frequency::hourly: limit = 10800; break;
        case BackupSchedule::Frequency::daily: limit = 172800; break;
        case BackupSchedule::Frequency::weekly: limit = 777600; break;
        }
        // The limit is scaled to milliseconds for the comparison. An hourly job is still healthy
        // at exactly 3 hours and behind from the next millisecond; a date in the future gives a
        // negative age and counts as healthy.
        if (o.date.msecsTo(now) > limit * 1000)
            return {Health::Kind::behind, QStringLiteral("Last ran ") + relativePhrase(o.date, now)};
        return {Health::Kind::healthy, {}};
    }
    return {Health::Kind::failed, o.message.value_or(QStringLiteral("The last run didn't finish."))};
}

QString BackupJobStore::relativePhrase(const QDateTime& date, const QDateTime& now)
{
    const bool past = date <= now;
    // Orders the two moments so that a is never after b and the counts below are not negative.
    // Local time makes the month count follow the user's calendar.
    const QDateTime a = (past ? date : now).toLocalTime();
    const QDateTime b = (past ? now : date).toLocalTime();
    const qint64 seconds = a.secsTo(b);
    // Whole calendar months between the two moments.
    int months = (b.date().year() - a.date().year()) * 12 + (b.date().month() - a.date().month());
    // Takes back a month that has not fully passed: from 20 March to 10 May the difference is 2,
    // but 20 May lies after 10 May, so 1 remains.
    if (months > 0 && a.addMonths(months) > b)
        --months;
    qint64 count = 0;
    const char* unit = "second";
    // The largest unit that fits wins and the rest is dropped: 14 months read as "1 year", and 10
    // days, or 864000 seconds, as "1 week".
    if (months >= 12) {
        count = months / 12;
        unit = "year";
    } else if (months >= 1) {
        count = months;
        unit = "month";
    } else if (seconds >= 7 * 86400) {
        count = seconds / (7 * 86400);
        unit = "week";
    } else if (seconds >= 86400) {
        count = seconds / 86400;
        unit = "day";
    } else if (seconds >= 3600) {
        count = seconds / 3600;
        unit = "hour";
    } else if (seconds >= 60) {
        count = seconds / 60;
        unit = "minute";
    } else {
        count = seconds;
    }
    const QString amount = QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
    // Equal moments count as past, so they read "0 seconds ago".
    return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}
