#pragma once
#include "OS/JsonFwd.h"
#include "OS/RawEnum.h"

#include <QMap>
#include <QString>

#include <optional>

// When a backup job runs by itself: every hour at a minute, every day at a
// time, or every week on a day at a time.
//
// `weekday` counts as the scheduler does: 0 and 7 are Sunday, 1 is Monday and
// so on to 6, Saturday. It goes unchanged into the calendar interval, and the
// summary names the same day, so what the user reads is when the job runs.
struct BackupSchedule {
    enum class Frequency { hourly, daily, weekly };

    Frequency frequency = Frequency::daily;
    int hour = 23;
    int minute = 30;
    int weekday = 1;

    bool operator==(const BackupSchedule&) const = default;

    QString summary() const;
    // The calendar entries with the scheduler's key names ("Weekday", "Hour",
    // "Minute"); values as stored, never clamped.
    QMap<QString, int> calendarInterval() const;
    // The service manager's calendar expression ("Mon *-*-* 09:05:00"),
    // naming the day through dayName() so the unit runs on the day the
    // summary names. Nothing when the hour, minute or weekday is out of range.
    std::optional<QString> systemdCalendar() const;
    // The English name of a stored weekday. Values outside 0…7 are clamped
    // into that range first.
    static QString dayName(int weekday);

    os::json::Json toJson() const;
    // All four keys are required; nothing on a missing key or wrong type.
    static std::optional<BackupSchedule> fromJson(const os::json::Json& json);
};

template <>
struct os::RawEnum<BackupSchedule::Frequency> {
    static constexpr std::pair<BackupSchedule::Frequency, std::string_view> table[] = {
        {BackupSchedule::Frequency::hourly, "hourly"},
        {BackupSchedule::Frequency::daily, "daily"},
        {BackupSchedule::Frequency::weekly, "weekly"},
    };
};

// Why an installed schedule will not run on time.
struct ScheduleProblem {
    // notChanged: a change of schedule failed while the old one stays loaded.
    enum class Kind { notActive, appMoved, notChanged };
    Kind kind = Kind::notActive;
    // notActive, notChanged: what went wrong; appMoved: the missing path
    QString payload;

    static ScheduleProblem notActive(QString detail) { return {Kind::notActive, std::move(detail)}; }
    static ScheduleProblem notChanged(QString detail) { return {Kind::notChanged, std::move(detail)}; }
    static ScheduleProblem appMoved(QString path) { return {Kind::appMoved, std::move(path)}; }
    bool operator==(const ScheduleProblem&) const = default;

    QString message() const;
};
