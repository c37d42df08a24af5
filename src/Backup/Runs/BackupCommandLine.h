#pragma once
#include <QString>
#include <QStringList>

#include <expected>

// The head-less backup command line: `corvane --backup-<verb> …`.
namespace BackupCommandLine {

struct Failure {
    enum class Kind {
        unreadableSpec,
        sourceMissing,
        collision,
        keyConflict,
        unknownRemote,
        unknownJob,
        usage,
        encryptionChanged,
        appOpen,
        notEncrypted,
        // A failure of another part, carried with its own description.
        other,
    };
    Kind kind = Kind::usage;
    QString payload;

    static Failure usage() { return {Kind::usage, {}}; }
    static Failure appOpen() { return {Kind::appOpen, {}}; }
    static Failure other(QString message) { return {Kind::other, std::move(message)}; }

    QString message() const;
    bool operator==(const Failure&) const = default;
};

QString usageText();

// True when the argument vector (program path first) asks for the command line.
bool isBackupInvocation(const QStringList& arguments);

// Runs the verb in arguments[1] and exits the process: 0 on success, 1 after
// writing "error: <message>" to standard error.
[[noreturn]] void runAndExit(const QStringList& arguments);

// Performs one verb with its arguments, printing its result on standard output.
std::expected<void, Failure> run(const QString& verb, const QStringList& arguments);

// Another process of the windowed application is running.
bool isAppRunning();

} // namespace BackupCommandLine
