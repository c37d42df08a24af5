/*
 * Finds systemd services and crontab lines that run rclone with given remotes, and puts their
 * schedules into words. scan() reads the timers first, so that services can be matched with them,
 * and then goes through the crontab; candidates from both sources pass the same test, which also
 * reads scripts their commands name. Calendar and cron schedules are reduced to weekday, day, hour
 * and minute and worded by scheduleFrom(), while plain intervals take a separate path. Unreadable
 * files are skipped, and a schedule that can't be worded stays general or absent, so an odd entry
 * does not end the scan.
 */
#include "Backup/Runs/ForeignScheduledJob.h"

#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <set>

namespace {

constexpr qint64 scriptSizeLimit = 1'000'000;

// One unit file: every key's values in file order, sections ignored (the
// keys we read are unique to their section).
using UnitKeys = QHash<QString, QStringList>;

UnitKeys parseUnit(const QString& text)
{
    UnitKeys keys;
    QString pending;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Joins a continued line to what came before: "ExecStart=/bin/a \" followed by "b" becomes
        // one entry with both words. trimmed() also drops the "\r" of CRLF files, which would hide
        // the backslash.
        QString line = pending + raw.trimmed();
        pending.clear();
        if (line.endsWith(QLatin1Char('\\'))) {
            pending = line.chopped(1) + QLatin1Char(' ');
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        // Only the first "=" splits, so "Environment=A=b" gives the key "Environment" and the
        // value "A=b".
        keys[line.left(eq).trimmed()].append(line.mid(eq + 1).trimmed());
    }
    return keys;
}

std::optional<QString> readText(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (limit > 0 && file.size() > limit)
        return std::nullopt;
    // Reads one byte past the limit so that a file that grew after the size check is refused
    // rather than cut short. A limit of 0 means no limit.
    const QByteArray bytes = file.read(limit > 0 ? limit + 1 : file.size() + 1);
    if (limit > 0 && bytes.size() > limit)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the data an error. Decoding happens when
    // the result becomes a QString, so hasError() must be asked after that line.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The text of a script an entry names: a regular file (after links) of at
// most 1,000,000 bytes holding UTF-8.
std::optional<QString> scriptText(const QString& path)
{
    const QFileInfo info(path);
    // Command arguments can also name directories or devices, so the resolved target must be a
    // regular file before it is opened.
    if (!info.exists() || !QFileInfo(info.canonicalFilePath()).isFile())
        return std::nullopt;
    if (info.size() > scriptSizeLimit)
        return std::nullopt;
    return readText(info.canonicalFilePath(), scriptSizeLimit);
}

// A lookbehind that keeps a name from matching inside a longer one: "gdrive" is not found in
// "mygdrive:" or "my-gdrive:".
QString regexWordStart() { return QStringLiteral("(?<![A-Za-z0-9_-])"); }

// Looks for the config path in full or relative to the home folder. With home "/home/u" and config
// "/home/u/.config/r.conf", the text "$HOME/.config/r.conf" matches too. A home given with a
// trailing slash would fail the prefix test.
bool pointsAtConfig(const QString& text, const QString& configPath, const QString& home)
{
    if (configPath.isEmpty())
        return false;
    if (text.contains(configPath))
        return true;
    if (!home.isEmpty() && configPath.startsWith(home + QLatin1Char('/'))) {
        const QString rest = configPath.mid(home.size());
        // The last spelling is the service manager's own home specifier.
        for (const QString& prefix : {QStringLiteral("$HOME"), QStringLiteral("${HOME}"), QStringLiteral("~"),
                                      QStringLiteral("%h")})
            if (text.contains(prefix + rest))
                return true;
    }
    return false;
}

// A name followed by a colon counts. A name alone could be an ordinary word, so it counts only
// when bareCounts is set, which scan() does for texts that point at the config file. The std::set
// leaves the result sorted and without duplicates.
QStringList usedRemotes(const QString& text, const QStringList& names, bool bareCounts)
{
    std::set<QString> used;
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        const QString escaped = QRegularExpression::escape(name);
        const QRegularExpression withColon(regexWordStart() + escaped + QLatin1Char(':'));
        bool found = withColon.match(text).hasMatch();
        if (!found && bareCounts) {
            // The lookahead bars "gdrive2" from counting as "gdrive".
            const QRegularExpression bare(regexWordStart() + escaped + QStringLiteral("(?![A-Za-z0-9_-])"));
            found = bare.match(text).hasMatch();
        }
        if (found)
            used.insert(name);
    }
    return QStringList(used.begin(), used.end());
}

// The arguments of one Exec*= value, its prefix characters ("-", "@", "+",
// "!", ":") dropped from the program.
QStringList execArguments(const QString& value)
{
    QString trimmed = value;
    // With its prefix left on, "-/opt/b.sh" would not start with "/" and scan() would not read it
    // as a script.
    while (!trimmed.isEmpty() && QStringLiteral("-@+!:").contains(trimmed.front()))
        trimmed.remove(0, 1);
    return BackupScheduler::execStartArguments(QStringLiteral("ExecStart=") + trimmed);
}

QString dayName(int day)
{
    // Sunday stands at both ends because cron accepts 0 and 7 for it.
    static const char* names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
                                  "Sunday"};
    if (day >= 0 && day <= 7)
        return QString::fromLatin1(names[day]);
    return QStringLiteral("weekday ") + QString::number(day);
}

QString foreignTwoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

std::optional<int> number(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= 0 ? std::optional<int>(n) : std::nullopt;
}

// A text for a time given as separate fields; "*" or a list reads as absent.
QString scheduleFrom(std::optional<int> weekday, std::optional<int> day, std::optional<int> hour,
                     std::optional<int> minute, bool hourGiven, bool minuteGiven)
{
    const QString time = foreignTwoDigits(hour.value_or(0)) + QLatin1Char(':') + foreignTwoDigits(minute.value_or(0));
    // The first field present decides the wording: a weekday wins over a day of the month, and
    // both win over a daily or hourly text. No hour and minute 30 gives "Every hour at 30 minutes
    // past".
    if (weekday)
        return QStringLiteral("Every ") + dayName(*weekday) + QStringLiteral(" at ") + time;
    if (day)
        return QStringLiteral("Monthly on day ") + QString::number(*day) + QStringLiteral(" at ") + time;
    if (hourGiven && hour)
        return QStringLiteral("Every day at ") + time;
    if (minuteGiven && minute)
        return QStringLiteral("Every hour at ") + foreignTwoDigits(*minute) + QStringLiteral(" minutes past");
    return QStringLiteral("Calendar schedule");
}

std::optional<int> weekdayNumber(const QString& token)
{
    static const QStringList names = {QStringLiteral("sunday"),   QStringLiteral("monday"), QStringLiteral("tuesday"),
                                      QStringLiteral("wednesday"), QStringLiteral("thursday"), QStringLiteral("friday"),
                                      QStringLiteral("saturday")};
    const QString lower = token.toLower();
    if (lower.size() < 3)
        return std::nullopt;
    // The index is the day number that dayName() takes, so "Mon" gives 1. No name starts with a
    // range such as "Mon..Fri", which therefore comes back absent.
    for (int i = 0; i < names.size(); ++i)
        if (names.at(i).startsWith(lower))
            return i;
    return std::nullopt;
}

} // namespace

QString ForeignScheduledJob::summary(const QDateTime& now) const
{
    QString text = schedule.value_or(QStringLiteral("Schedule unknown")) + QStringLiteral(" · ");
    // lastRun comes from a log's time stamp, so its absence can't tell a job that never ran from
    // one without a log.
    if (!lastRun)
        return text + QStringLiteral("never run, or no log");
    return text + QStringLiteral("last ran ") + BackupJobStore::relativePhrase(*lastRun, now);
}

// Words one calendar expression. "weekly" expands to "Mon *-*-* 00:00:00", which gives weekday 1,
// no fixed day and time 00:00, hence "Every Monday at 00:00". A word outside the table, such as
// "yearly", ends as "Calendar schedule".
QString ForeignScheduledJob::calendarText(const QString& expression)
{
    QString expr = expression.simplified();
    static const QHash<QString, QString> shorthands = {
        {QStringLiteral("minutely"), QStringLiteral("*-*-* *:*:00")},
        {QStringLiteral("hourly"), QStringLiteral("*-*-* *:00:00")},
        {QStringLiteral("daily"), QStringLiteral("*-*-* 00:00:00")},
        {QStringLiteral("weekly"), QStringLiteral("Mon *-*-* 00:00:00")},
        {QStringLiteral("monthly"), QStringLiteral("*-*-01 00:00:00")},
    };
    if (const auto it = shorthands.find(expr.toLower()); it != shorthands.end())
        expr = *it;
    QStringList tokens = expr.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A trailing time zone is not part of the fields.
    std::optional<int> weekday;
    bool weekdayUnreadable = false;
    QString date, time;
    // Tokens are told apart by shape: a colon marks the time, a hyphen the date. One that begins
    // with a letter is a weekday only before any date or time, which keeps a trailing zone such as
    // "America/Port-au-Prince" from being read as either.
    for (const QString& token : tokens) {
        if (token.contains(QLatin1Char(':')))
            time = token;
        else if (token.contains(QLatin1Char('-')) && token.at(0) != QLatin1Char('-') && !token.at(0).isLetter())
            date = token;
        else if (token.at(0).isLetter() && date.isEmpty() && time.isEmpty()) {
            weekday = weekdayNumber(token);
            weekdayUnreadable = !weekday;
        }
    }
    // Without this, "Mon..Fri *-*-* 02:00" would pass for a job that runs every day at 02:00.
    if (weekdayUnreadable)
        return QStringLiteral("Calendar schedule");
    std::optional<int> day;
    if (!date.isEmpty()) {
        const QStringList parts = date.split(QLatin1Char('-'));
        if (!parts.isEmpty())
            day = number(parts.last());
    }
    // An expression without a time means midnight, so both start as zero: "*-*-01" reads "Monthly
    // on day 1 at 00:00".
    std::optional<int> hour = 0, minute = 0;
    bool hourGiven = true, minuteGiven = true;
    if (!time.isEmpty()) {
        const QStringList parts = time.split(QLatin1Char(':'));
        hour = number(parts.value(0));
        minute = parts.size() > 1 ? number(parts.at(1)) : std::optional<int>(0);
        hourGiven = hour.has_value();
        minuteGiven = minute.has_value();
    }
    return scheduleFrom(weekday, day, hour, minute, hourGiven, minuteGiven);
}

// Uses the largest unit that divides evenly, so nothing is rounded: 7200 gives "Every 2 h", 5400
// "Every 90 min" and 90 "Every 90 s".
QString ForeignScheduledJob::intervalText(qint64 n)
{
    if (n % 3600 == 0)
        return QStringLiteral("Every ") + QString::number(n / 3600) + QStringLiteral(" h");
    if (n % 60 == 0)
        return QStringLiteral("Every ") + QString::number(n / 60) + QStringLiteral(" min");
    return QStringLiteral("Every ") + QString::number(n) + QStringLiteral(" s");
}

std::optional<qint64> ForeignScheduledJob::timeSpanSeconds(const QString& text)
{
    static const QRegularExpression part(QStringLiteral("(\\d+)\\s*([a-z]*)"));
    static const QHash<QString, qint64> units = {
        {QString(), 1},          {QStringLiteral("s"), 1},       {QStringLiteral("sec"), 1},
        {QStringLiteral("second"), 1}, {QStringLiteral("seconds"), 1}, {QStringLiteral("m"), 60},
        {QStringLiteral("min"), 60},   {QStringLiteral("minute"), 60}, {QStringLiteral("minutes"), 60},
        {QStringLiteral("h"), 3600},   {QStringLiteral("hr"), 3600},   {QStringLiteral("hour"), 3600},
        {QStringLiteral("hours"), 3600}, {QStringLiteral("d"), 86400}, {QStringLiteral("day"), 86400},
        {QStringLiteral("days"), 86400}, {QStringLiteral("w"), 604800}, {QStringLiteral("week"), 604800},
        {QStringLiteral("weeks"), 604800},
    };
    const QString lower = text.trimmed().toLower();
    if (lower.isEmpty())
        return std::nullopt;
    qint64 total = 0;
    qsizetype consumed = 0;
    auto it = part.globalMatch(lower);
    while (it.hasNext()) {
        const auto m = it.next();
        // Text between two matches must be blank. "1.5h" matches as "1" and "5h", and the "."
        // between them rejects the value, which would otherwise add up to 18001 seconds.
        if (!lower.mid(consumed, m.capturedStart() - consumed).trimmed().isEmpty())
            return std::nullopt;
        const auto unit = units.find(m.captured(2));
        if (unit == units.end())
            return std::nullopt;
        // Parts add up: "1h 30min" is 3600 + 1800 = 5400. A number without a unit counts as
        // seconds.
        total += m.captured(1).toLongLong() * *unit;
        consumed = m.capturedEnd();
    }
    // Catches a value with no number in it, such as "infinity", and text left over after the last
    // part.
    if (consumed == 0 || !lower.mid(consumed).trimmed().isEmpty())
        return std::nullopt;
    return total;
}

// Calendar lines come first and are all shown; otherwise the first readable positive interval is
// used. Start-up keys come last because a repeating timer may set one too: OnBootSec=5min with
// OnUnitActiveSec=1h reads "Every 1 h".
std::optional<QString> ForeignScheduledJob::timerScheduleText(const QString& timerText)
{
    const UnitKeys keys = parseUnit(timerText);
    QStringList calendars;
    for (const QString& value : keys.value(QStringLiteral("OnCalendar")))
        if (!value.isEmpty())
            calendars.append(calendarText(value));
    if (!calendars.isEmpty())
        return calendars.join(QStringLiteral("; "));
    for (const QString& key : {QStringLiteral("OnUnitActiveSec"), QStringLiteral("OnUnitInactiveSec")})
        for (const QString& value : keys.value(key))
            if (const auto seconds = timeSpanSeconds(value); seconds && *seconds > 0)
                return intervalText(*seconds);
    if (keys.contains(QStringLiteral("OnStartupSec")) || keys.contains(QStringLiteral("OnBootSec")))
        return QStringLiteral("At login");
    return std::nullopt;
}

std::optional<QString> ForeignScheduledJob::cronScheduleText(const QStringList& fields)
{
    if (fields.size() == 1) {
        const QString special = fields.first().toLower();
        if (special == QLatin1String("@reboot"))
            return QStringLiteral("At start-up");
        static const QHash<QString, QString> shorthands = {
            {QStringLiteral("@hourly"), QStringLiteral("hourly")},
            {QStringLiteral("@daily"), QStringLiteral("daily")},
            {QStringLiteral("@midnight"), QStringLiteral("daily")},
            {QStringLiteral("@weekly"), QStringLiteral("Sun *-*-* 00:00:00")},
            {QStringLiteral("@monthly"), QStringLiteral("monthly")},
        };
        // The table spells "@weekly" out as Sunday because cron runs it then, while systemd's
        // "weekly" means Monday.
        if (const auto it = shorthands.find(special); it != shorthands.end())
            return calendarText(*it);
        return std::nullopt;
    }
    if (fields.size() != 5)
        return std::nullopt;
    const auto minute = number(fields.at(0));
    const auto hour = number(fields.at(1));
    const auto day = number(fields.at(2));
    auto weekday = number(fields.at(4));
    if (!weekday)
        weekday = weekdayNumber(fields.at(4));
    // No wording here covers a fixed month, and leaving it out would make a yearly job look
    // monthly.
    if (fields.at(3) != QLatin1String("*"))
        return QStringLiteral("Calendar schedule");
    return scheduleFrom(weekday, day, hour, minute, hour.has_value(), minute.has_value());
}

std::vector<ForeignScheduledJob> ForeignScheduledJob::scan(const ScanInputs& in)
{
    std::vector<ForeignScheduledJob> found;
    QStringList names;
    for (const QString& name : in.remoteNames)
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    // With no remote to look for nothing could match, so no file is read.
    if (names.isEmpty())
        return found;

    // The test for both sources. It adds the contents of scripts named by absolute path, one level
    // deep, requires "rclone" somewhere in the result and keeps the job only if a remote is used.
    // texts is taken by value because it grows here.
    auto consider = [&](ForeignScheduledJob job, const QStringList& programs, QStringList texts) {
        for (const QString& program : programs)
            if (program.startsWith(QLatin1Char('/')))
                if (const auto script = scriptText(program))
                    texts.append(*script);
        const QString joined = texts.join(QLatin1Char('\n'));
        if (!joined.contains(QLatin1String("rclone"), Qt::CaseInsensitive))
            return;
        job.remoteNames = usedRemotes(joined, names, pointsAtConfig(joined, in.configPath, in.home));
        if (!job.remoteNames.isEmpty())
            found.push_back(std::move(job));
    };

    const QDir folder(in.unitDirectory);
    if (!in.unitDirectory.isEmpty() && folder.exists()) {
        // Which service each timer starts: its Unit=, else its own name.
        QHash<QString, QString> timers;
        for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.timer")}, QDir::Files | QDir::Hidden)) {
            const auto text = readText(info.filePath(), scriptSizeLimit);
            if (!text)
                continue;
            const UnitKeys keys = parseUnit(*text);
            QString service = keys.value(QStringLiteral("Unit")).value(0);
            if (service.isEmpty())
                service = info.completeBaseName() + QStringLiteral(".service");
            // Two timers can start the same service; the first one listed supplies the schedule.
            if (!timers.contains(service))
                timers.insert(service, *text);
        }
        for (const QFileInfo& info :
             folder.entryInfoList({QStringLiteral("*.service")}, QDir::Files | QDir::Hidden, QDir::Name)) {
            const auto text = readText(info.filePath(), scriptSizeLimit);
            if (!text)
                continue;
            const QString label = info.fileName().chopped(8);
            // The dot matters: for the base "a.b" this skips "a.b" and "a.b.1" but still examines
            // "a.bc".
            if (label == in.ownLabelBase || label.startsWith(in.ownLabelBase + QLatin1Char('.')))
                continue;
            const UnitKeys keys = parseUnit(*text);
            QStringList texts, programs;
            for (const QString& key :
                 {QStringLiteral("ExecStartPre"), QStringLiteral("ExecStart"), QStringLiteral("ExecStartPost")})
                for (const QString& value : keys.value(key)) {
                    // Every argument may be a script to read, since in "/bin/sh /opt/b.sh" the
                    // script is not the first word.
                    const QStringList arguments = execArguments(value);
                    texts += arguments;
                    programs += arguments;
                }
            // One line may hold several assignments. Only their values are searched, so a variable
            // name containing "rclone" does not meet the rclone test by itself.
            for (const QString& value : keys.value(QStringLiteral("Environment"))) {
                for (const QString& assignment : execArguments(value)) {
                    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
                    if (eq > 0)
                        texts.append(assignment.mid(eq + 1));
                }
            }
            ForeignScheduledJob job;
            job.label = label;
            job.unitPath = info.absoluteFilePath();
            if (const auto timer = timers.find(info.fileName()); timer != timers.end())
                job.schedule = timerScheduleText(*timer);
            else if (keys.value(QStringLiteral("WantedBy")).join(QLatin1Char(' ')).contains(
                         QLatin1String("default.target")))
                job.schedule = QStringLiteral("At login");
            // Only output sent to a file leaves a time stamp to read. "append:/tmp/a.log" splits
            // into "append" and the path, while "journal" has no colon and is passed over.
            for (const QString& output : keys.value(QStringLiteral("StandardOutput"))) {
                const qsizetype colon = output.indexOf(QLatin1Char(':'));
                if (colon <= 0)
                    continue;
                const QString kind = output.left(colon);
                if (kind != QLatin1String("file") && kind != QLatin1String("append")
                    && kind != QLatin1String("truncate"))
                    continue;
                const QFileInfo log(output.mid(colon + 1));
                if (log.exists())
                    job.lastRun = log.lastModified().toUTC();
            }
            consider(std::move(job), programs, texts);
        }
    }

    if (in.crontab) {
        const QStringList lines = in.crontab->split(QLatin1Char('\n'));
        static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\s*="));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || assignment.match(line).hasMatch())
                continue;
            QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            // A nickname like "@daily" takes one field where a normal entry has five; a line with
            // no word after them has no command.
            const int timeFields = words.first().startsWith(QLatin1Char('@')) ? 1 : 5;
            if (words.size() <= timeFields)
                continue;
            ForeignScheduledJob job;
            // Counts from 1 over the whole text, comments and blank lines included, so the number
            // points at the real line.
            job.label = QStringLiteral("crontab line ") + QString::number(i + 1);
            job.fromCrontab = true;
            job.schedule = cronScheduleText(words.mid(0, timeFields));
            const QStringList command = words.mid(timeFields);
            consider(std::move(job), command, {command.join(QLatin1Char(' '))});
        }
    }

    std::stable_sort(found.begin(), found.end(),
                     [](const ForeignScheduledJob& a, const ForeignScheduledJob& b) { return a.label < b.label; });
    return found;
}
