#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A scheduled job of another origin that runs rclone with one of the
// application's remotes: a user service unit (written by hand, by another
// tool, or left from an earlier set-up) or a line of the user's crontab.
// Units can be removed; crontab lines are only ever shown.
struct ForeignScheduledJob {
    QString label;       // the unit's name without ".service"; "crontab line N" for crontab
    QString unitPath;    // the .service file; empty for a crontab line
    QStringList remoteNames; // used remotes, without repeats, ascending; never empty
    std::optional<QString> schedule;
    std::optional<QDateTime> lastRun;
    bool fromCrontab = false;

    bool operator==(const ForeignScheduledJob&) const = default;

    // "Every day at 02:00 · last ran 3 hours ago"
    QString summary(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    struct ScanInputs {
        QString unitDirectory;
        QStringList remoteNames;
        QString configPath; // the application's rclone configuration
        QString ownLabelBase; // "<bundle id>.backup"
        QString home;
        std::optional<QString> crontab; // the user's crontab text, when there is one
    };
    // Sorted by label. Reads files only.
    static std::vector<ForeignScheduledJob> scan(const ScanInputs& inputs);

    // The schedule text of a timer unit's text: its OnCalendar= values
    // ("Every Monday at 09:05", joined with "; "), else an interval
    // ("Every 2 h"), else "At login" for a unit started at log-in.
    static std::optional<QString> timerScheduleText(const QString& timerText);
    static QString calendarText(const QString& expression);
    static QString intervalText(qint64 seconds);
    // A systemd time span ("2h", "5min", "90", "1h 30min") in seconds.
    static std::optional<qint64> timeSpanSeconds(const QString& text);
    // The schedule text of a crontab line's five time fields.
    static std::optional<QString> cronScheduleText(const QStringList& fields);
};
