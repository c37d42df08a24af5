#pragma once
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <optional>

// The skip lists: the shared "What to skip" list that every job without its
// own list follows, and each job's own list, generated from the job.
namespace BackupSkipList {

// $XDG_DATA_HOME/Corvane/backup-excludes.txt. Touches no file.
QString sharedListPath();
// backup-excludes-<id in lower case>.txt beside the shared list.
QString jobListPath(const QUuid& jobID);

// The shared list's path once the file exists, writing the default text
// when there is none; nothing when it could not be created.
std::optional<QString> ensureSharedList();
// The shared list's text (made first when missing), at most
// kSkipListLimitBytes; the message says why it could not be read. Reads the
// disk: call it off the GUI thread.
inline constexpr qint64 kSkipListLimitBytes = 1024 * 1024;
std::expected<QString, QString> readSharedList();

// The five bookkeeping rules every own list contains.
const QStringList& volumeBookkeepingRules();
// The built-in text of the shared list (45 rules), without a final line feed.
const QString& defaultListText();

// The default rules the text lacks, in the default list's order.
QStringList newerDefaultRules(const QString& text);
// The text with the rules it lacks appended under "# --- <heading> ---".
QString appendingRules(const QStringList& rules, const QString& text, const QString& heading);
// Merges rules into the shared list file; the message says why it failed.
std::expected<void, QString> addRulesToSharedList(const QStringList& rules, const QString& heading);

// The full text of a job's own list.
QString jobListText(const QString& name, const QStringList& patterns);

// The folder the lists live in, with the home folder written as "~".
QString displayFolder();

} // namespace BackupSkipList
