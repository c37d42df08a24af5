/*
 * Turns a job's schedule into the forms other code needs: a sentence for the user, a map of
 * calendar keys, a systemd calendar expression and JSON, which it can also read back. Range checks
 * sit in systemdCalendar() alone: fromJson() does not look at ranges, so a stored hour of 30 still
 * loads and shows in summary(), but a daily schedule with it yields no expression. The text for
 * schedule problems is built here too.
 */
#include "Backup/Runs/BackupSchedule.h"

#include "OS/JsonCodec.h"

#include <algorithm>

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

std::optional<int> intMember(const os::json::Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return os::json::integerIn<int>(*it);
}

} // namespace

QString BackupSchedule::dayName(int weekday)
{
    static const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // Clamping comes first so that the index cannot be negative; the remainder then folds 7 onto
    // 0. So 7 gives Sunday, 9 is clamped to 7 and gives Sunday, and -3 becomes 0, Sunday again.
    return QString::fromLatin1(names[std::clamp(weekday, 0, 7) % 7]);
}

QString BackupSchedule::summary() const
{
    const QString time = twoDigits(hour) + QLatin1Char(':') + twoDigits(minute);
    switch (frequency) {
    case Frequency::hourly: return QStringLiteral("Every hour, at ") + twoDigits(minute) + QStringLiteral(" minutes past");
    case Frequency::daily: return QStringLiteral("Every day at ") + time;
    case Frequency::weekly: return QStringLiteral("Every ") + dayName(weekday) + QStringLiteral(" at ") + time;
    }
    return {};
}

QMap<QString, int> BackupSchedule::calendarInterval() const
{
    QMap<QString, int> out;
    out.insert(QStringLiteral("Minute"), minute);
    // Fields the frequency does not use are left out, not set to zero: hourly at 15 gives just
    // Minute 15, while weekly carries three keys.
    if (frequency != Frequency::hourly)
        out.insert(QStringLiteral("Hour"), hour);
    if (frequency == Frequency::weekly)
        out.insert(QStringLiteral("Weekday"), weekday);
    return out;
}

std::optional<QString> BackupSchedule::systemdCalendar() const
{
    if (minute < 0 || minute > 59)
        return std::nullopt;
    // Returns before the hour is checked, so an hourly schedule with a leftover bad hour still
    // works; daily ignores the weekday likewise.
    if (frequency == Frequency::hourly)
        return QStringLiteral("*-*-* *:") + twoDigits(minute) + QStringLiteral(":00");
    if (hour < 0 || hour > 23)
        return std::nullopt;
    const QString time = QStringLiteral("*-*-* ") + twoDigits(hour) + QLatin1Char(':') + twoDigits(minute)
                         + QStringLiteral(":00");
    if (frequency == Frequency::daily)
        return time;
    if (weekday < 0 || weekday > 7)
        return std::nullopt;
    // Weekday 7 at 23:30 becomes "Sun *-*-* 23:30:00". systemd takes English day abbreviations, so
    // the names must not be translated.
    return dayName(weekday).left(3) + QLatin1Char(' ') + time;
}

os::json::Json BackupSchedule::toJson() const
{
    os::json::Json j = os::json::Json::object();
    // Stored by name, so reordering the enum does not change the meaning of saved schedules.
    j["frequency"] = os::json::str(os::rawValue(frequency));
    j["hour"] = hour;
    j["minute"] = minute;
    j["weekday"] = weekday;
    return j;
}

std::optional<BackupSchedule> BackupSchedule::fromJson(const os::json::Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto raw = os::json::stringMember(json, "frequency");
    const auto frequency = raw ? os::fromRawValue<Frequency>(*raw) : std::nullopt;
    const auto hour = intMember(json, "hour");
    const auto minute = intMember(json, "minute");
    const auto weekday = intMember(json, "weekday");
    // An hourly schedule without a weekday is refused as well, though it would never use it.
    if (!frequency || !hour || !minute || !weekday)
        return std::nullopt;
    return BackupSchedule{*frequency, *hour, *minute, *weekday};
}

QString ScheduleProblem::message() const
{
    switch (kind) {
    case Kind::appMoved:
        return QStringLiteral("The schedule starts ") + payload
               + QStringLiteral(", which is no longer there. Move Corvane back to where it was installed and open Backup again.");
    case Kind::notChanged: {
        QString text = QStringLiteral("The new schedule could not be installed, so this backup still runs on its "
                                      "old one.");
        // Trimmed first, so output that is just a line break adds no empty brackets.
        const QString detail = payload.trimmed();
        if (!detail.isEmpty())
            text += QStringLiteral(" (") + detail + QLatin1Char(')');
        return text;
    }
    case Kind::notActive: {
        QString text = QStringLiteral("systemd did not load this backup's schedule, so it will not run on time.");
        const QString detail = payload.trimmed();
        if (!detail.isEmpty())
            text += QStringLiteral(" (") + detail + QLatin1Char(')');
        return text;
    }
    }
    return {};
}
