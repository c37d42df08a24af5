#pragma once
#include <QFuture>
#include <QString>
#include <QUrl>

// Whether Corvane may read a backup source right now, found by a short bash
// script that lists the folder and reads 16 bytes of a sample of its files
// under a time limit. The runner scripts of scheduled backups embed the same
// shell functions.
namespace BackupAccessProbe {

struct Result {
    enum class Kind {
        readable, // listed and sampled (status 0)
        waiting,  // no answer within the limit (status 2)
        denied,   // a read was refused (status 3)
        error,    // anything else; `detail` says what
    };
    Kind kind = Kind::error;
    QString detail; // only for error

    static Result readable() { return {Kind::readable, {}}; }
    static Result waiting() { return {Kind::waiting, {}}; }
    static Result denied() { return {Kind::denied, {}}; }
    static Result error(QString detail) { return {Kind::error, std::move(detail)}; }
    bool operator==(const Result&) const = default;
};

// The application's limit and reader.
inline constexpr int defaultTimeout = 90;
inline const QString defaultReader = QStringLiteral("/usr/bin/head");

// Runs the probe on the source pool; the future always finishes (the script
// has its own limit, and the shell is killed a little after it).
QFuture<Result> probe(const QString& sourcePath, int timeoutSeconds, const QString& reader);
// Blocks the calling thread until the shell has exited; never on the GUI thread.
Result runScript(const QString& sourcePath, int timeoutSeconds, const QString& reader);

// The functions probe_read, probe_report, probe_answer and probe_source,
// without a final line feed. probe_source runs the reader in a process of
// its own; a script that runs probe_report in a process it started itself
// reads the answer with probe_answer.
const QString& shellFunctions();

// The notification about a source that could not be read, for the runner script.
QString notificationMessage(bool waiting, const QString& path);

// Reading is governed by the permissions of the folder and the folders above
// it: the fix is to look at them in the file manager, starting at the parent.
QUrl filesAndFoldersSettingsURL(const QString& sourcePath);

} // namespace BackupAccessProbe
