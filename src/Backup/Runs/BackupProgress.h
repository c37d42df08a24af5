#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The live progress of a run, kept up to date from rclone's JSON log lines
// (`--use-json-log --stats 1s`).
struct BackupProgress {
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    double bytesPerSecond = 0;
    std::optional<int> secondsRemaining;
    std::optional<QString> currentFile;
    std::optional<int> currentFilePercent;
    int checksDone = 0;
    int checksTotal = 0;
    int listedObjects = 0;
    double elapsedSeconds = 0;
    int errorCount = 0;

    bool operator==(const BackupProgress&) const = default;

    // A copy updated from one line; a line that is not a JSON object, or
    // members of the wrong kind, leave the fields as they were.
    BackupProgress applyingLine(QStringView logLine) const;
    // The same for every line of a chunk; a line cut at either end changes nothing.
    BackupProgress applyingText(QStringView logText) const;

    // Files, bytes, checks or listed entries changed: the run is doing something.
    bool movedFrom(const BackupProgress& previous) const;

    QString elapsedText() const;
    QString remainingText() const;
    QString filesText() const;
    QString rateText() const;
    std::optional<QString> filesPerSecondText() const;
};

// The message of an rclone error line, or nothing.
std::optional<QString> rcloneWarning(QStringView logLine);
// An rclone error line that says the destination has no room left.
bool rcloneDestinationFull(QStringView logLine);
// The file an rclone line says it copied whole ("Copied (new)" and the
// like), as a path below the folder rclone copied from; nothing for any
// other line. Its statistics count the bytes of files that failed half-way
// too, so what a run sent is told from these lines.
std::optional<QString> rcloneCopiedFile(QStringView logLine);
// The bytes of copied files as the source holds them (links by their own
// size); a file gone since counts nothing.
qint64 rcloneCopiedBytes(const QString& source, const QStringList& files);

// A name from rclone's log as a sentence may show it: control and
// direction-changing characters, double quotes and backslashes dropped, cut
// to at most 160 bytes of UTF-8 (with "…" when cut). The runner script
// applies the same rule to the same lines.
QString rcloneShownName(const QString& name);

// What a sync left out that its exit status may not tell, gathered from its
// log lines as they come. Only rclone's first attempt counts: its own
// retries log the same items again.
// - Case-only twins: a destination that does not tell capital letters apart
//   takes one of "Readme.txt" and "README.txt"; rclone backs up the other,
//   logs the one it left as a duplicate, and still ends with status 0.
// - Names the destination refuses (a ':' on a drive formatted for Windows).
// - Items of the source that could not be read (permission denied). A
//   folder counts only when it lies in `source`, the folder rclone was
//   given: one in the destination is another error.
class RcloneLeftOut {
public:
    explicit RcloneLeftOut(const QString& source = {});

    void take(QStringView logLine);

    // A sentence for each, or nothing when there were none.
    std::optional<QString> caseTwinsReason() const;
    std::optional<QString> refusedNamesReason() const;
    std::optional<QString> unreadableReason() const;
    // The first attempt also failed for another reason than a refused name
    // or an unreadable item.
    bool otherErrors() const { return m_otherErrors; }
    // The first attempt is over and failed only on items it could not read
    // (and names refused): a retry can't pass.
    bool retryCannotPass() const { return m_attemptOver && m_unreadableCount > 0 && !m_otherErrors; }

private:
    bool takeUnreadable(const QString& message, const std::optional<QString>& object);

    struct Tally {
        QString first;
        bool folder = false;
        qint64 count = 0;
    };
    Tally m_twins;
    Tally m_refused;
    // The unreadable items as the folder prefix rclone writes them with.
    QString m_sourcePrefix;
    QStringList m_unreadableShown;
    QSet<QString> m_unreadableSeen;
    qint64 m_unreadableCount = 0;
    bool m_otherErrors = false;
    bool m_attemptOver = false;
};
