/*
 * Derives the places a scheduled backup uses from the job's identifier and the user's folders, and
 * turns a schedule into the text of a service and a timer unit. Data goes out through
 * programArguments, unitQuoted and unitText, and comes back through execStartArguments and
 * startedProgram, so the quoting and its reader have to change together. The functions keep no
 * state: two callers that pass the same identifier under the same folders arrive at the same file.
 * writeFile is the one that makes folders and puts text on disk.
 */
#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupSchedule.h"
#include "BuildConfig.h"
#include "OS/Files.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

// The scheduler's static part: where scheduled backups keep their files, what
// a job's units say, and what a unit starts, read back from its text.

namespace {

QString schedulerLowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }
// Used for the run lock's name alone; scripts, outcome files and unit names take the lower-case
// form. On a case-sensitive file system mixing the two would point at a different file.
QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
QString bundleID() { return QString::fromUtf8(build::bundleIdentifier); }

// A line break inside a value would end its line in the unit file and let the rest be read as a
// directive of its own, so callers test for this before writing a value unquoted.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A value written bare after "=", where only specifiers expand.
QString unitBare(const QString& value)
{
    // A folder named "50%" is written as "50%%", which systemd reads back as "50%".
    QString out = value;
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return out;
}

// The folders the launcher finds the runner, its outcome file, the job list
// and the log in, fixed as they are now: the user's service manager may
// not share the desktop session's variables. A value with a control
// character can't be written in a unit and is left to the manager's own.
QString unitEnvironment()
{
    // The order is fixed, so the same folders give the same text each time and a comparison with
    // the unit on disk finds no false difference.
    const std::pair<const char*, QString> folders[] = {
        {"XDG_CONFIG_HOME", os::Paths::configHome()},
        {"XDG_DATA_HOME", os::Paths::dataHome()},
        {"XDG_STATE_HOME", os::Paths::stateHome()},
        {"XDG_CACHE_HOME", os::Paths::cacheHome()},
    };
    QString out;
    for (const auto& [name, value] : folders) {
        if (hasControlCharacter(value))
            continue;
        // The quotes go around name and value together, so a folder with a space in it stays one
        // assignment.
        QString quoted = QLatin1String(name) + QLatin1Char('=') + value;
        // Backslashes are doubled before the quotes are escaped. The other way round, the
        // backslash just added in front of a quote would be doubled too, and the quote would end
        // the value early.
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        // Unlike in unitQuoted, "$" stays as it is: systemd expands no variables in Environment=
        // lines.
        quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
        out += QStringLiteral("Environment=\"") + quoted + QStringLiteral("\"\n");
    }
    return out;
}

} // namespace

QString BackupScheduler::supportDirectory() { return os::Paths::applicationSupport(); }

QString BackupScheduler::runnerScriptPath(const QUuid& jobID)
{
    return supportDirectory() + QStringLiteral("/run-backup-") + schedulerLowerID(jobID) + QStringLiteral(".sh");
}

QString BackupScheduler::outcomePath(const QUuid& jobID)
{
    return supportDirectory() + QStringLiteral("/run-outcome-") + schedulerLowerID(jobID) + QStringLiteral(".json");
}

QString BackupScheduler::statsPath(const QUuid& jobID)
{
    // Cuts the five characters of ".json" from the outcome path, so run-outcome-<id>.json gives
    // run-outcome-<id>.stats. A change of the outcome file's extension has to change this number,
    // and the one in accessNoticePath, with it.
    return outcomePath(jobID).chopped(5) + QStringLiteral(".stats");
}

QString BackupScheduler::accessNoticePath(const QUuid& jobID)
{
    return outcomePath(jobID).chopped(5) + QStringLiteral(".access-notified");
}

// One log for all jobs: the path takes no job identifier.
QString BackupScheduler::logPath() { return os::Paths::logs() + QStringLiteral("/backup.log"); }

// The standard folder. servicePath and timerPath build on it, while a scheduler made with another
// folder works in m_unitDirectory, so the two can differ.
QString BackupScheduler::unitDirectory() { return os::Paths::configHome() + QStringLiteral("/systemd/user"); }

QString BackupScheduler::label(const QUuid& jobID) { return bundleID() + QStringLiteral(".backup.") + schedulerLowerID(jobID); }

QString BackupScheduler::servicePath(const QUuid& jobID)
{
    return unitDirectory() + QLatin1Char('/') + label(jobID) + QStringLiteral(".service");
}

QString BackupScheduler::timerPath(const QUuid& jobID)
{
    return unitDirectory() + QLatin1Char('/') + label(jobID) + QStringLiteral(".timer");
}

// Also the beginning of each job's label, which adds a dot and the identifier to it.
QString BackupScheduler::legacyLabel() { return bundleID() + QStringLiteral(".backup"); }
QString BackupScheduler::legacyServicePath()
{
    return unitDirectory() + QLatin1Char('/') + legacyLabel() + QStringLiteral(".service");
}
QString BackupScheduler::legacyTimerPath()
{
    return unitDirectory() + QLatin1Char('/') + legacyLabel() + QStringLiteral(".timer");
}

QString BackupScheduler::runLockPath(const QUuid& jobID)
{
    return os::Paths::locks() + QStringLiteral("/qor-backup-") + upperID(jobID) + QStringLiteral(".lock");
}

std::optional<BackupLockProbe::Snapshot> BackupScheduler::liveRunLock(const QUuid& jobID)
{
    // A pid that now belongs to another program, or a lock without a
    // readable owner older than six hours, is not a running backup.
    const auto snap = BackupLockProbe::snapshot(runLockPath(jobID));
    // The file name of the job's runner script is handed over as the mark by which the lock's
    // owner is recognised. No lock and a lock whose owner is gone give the same empty answer.
    if (!snap || !BackupLockProbe::ownerIsLive(*snap, QFileInfo(runnerScriptPath(jobID)).fileName()))
        return std::nullopt;
    return snap;
}

QStringList BackupScheduler::programArguments(const QString& script, const std::optional<QString>& executable,
                                              const std::optional<QUuid>& jobID)
{
    // Both values are needed: the program finds the script from the identifier, so without one it
    // could not tell which job to run. With either missing, bash is given the script's path
    // directly.
    if (executable && jobID)
        return {*executable, QStringLiteral("--backup-run-scheduled"), schedulerLowerID(*jobID)};
    return {QStringLiteral("/bin/bash"), script};
}

QString BackupScheduler::unitQuoted(const QString& value)
{
    // The quotes are written even around a plain word, so a path with spaces stays one argument
    // and an empty value stays an argument. For example, /opt/a b/50%$x becomes "/opt/a
    // b/50%%$$x", since ExecStart expands both specifiers and variables.
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '%': out += QLatin1String("%%"); break;
        case '$': out += QLatin1String("$$"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default:
            // Two hexadecimal digits, padded with a zero: the character 0x1b becomes \x1b and 0x01
            // becomes \x01. execStartArguments reads two digits after the x, so the width must
            // stay.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

std::optional<BackupScheduler::UnitFiles> BackupScheduler::unitText(const BackupSchedule& schedule,
                                                                    const QString& runnerPath, const QString& log,
                                                                    const QString& unitLabel,
                                                                    const std::optional<QString>& executable,
                                                                    const std::optional<QUuid>& jobID)
{
    // Asked before any text is built, so a schedule that can't be expressed gives neither unit
    // rather than a service without its timer.
    const auto calendar = schedule.systemdCalendar();
    if (!calendar)
        return std::nullopt;
    const QStringList arguments = programArguments(runnerPath, executable, jobID);
    // Each argument is quoted alone and the results are joined by single spaces, which lets
    // execStartArguments split the line into the same list again.
    QStringList exec;
    for (const QString& argument : arguments)
        exec.append(unitQuoted(argument));

    // Says which program the schedule starts, for whoever reads the unit.
    const bool viaProgram = arguments.size() > 1 && arguments.at(1) == QLatin1String("--backup-run-scheduled");
    // The path stands in a comment line, where nothing is escaped. One with a line break would run
    // on into the unit's text, so it is left out of the comment; ExecStart still carries it in
    // escaped form.
    QString service = viaProgram ? QStringLiteral("# Started by the installed program %1\n")
                                       .arg(hasControlCharacter(arguments.first()) ? QString() : arguments.first())
                                 : QStringLiteral("# No installed program was found: bash runs the runner script\n");
    // With Type=oneshot the service counts as starting until its process ends, so a timer that
    // comes due during a long backup doesn't start a second one beside it. The low CPU and disk
    // priorities let the user's other programs go first.
    service += QStringLiteral("[Unit]\nDescription=Corvane backup ") + unitBare(unitLabel)
                      + QStringLiteral("\n\n[Service]\nType=oneshot\nExecStart=") + exec.join(QLatin1Char(' '))
                      + QStringLiteral("\nNice=10\nIOSchedulingClass=idle\n")
                      // A user's unit starts in the home folder otherwise.
                      + QStringLiteral("WorkingDirectory=/\n");
    if (executable && jobID)
        service += unitEnvironment();
    else // the program marks the runs it starts; bash needs the mark here
        service += QStringLiteral("Environment=\"QOR_BACKUP_SCHEDULED=1\"\n");
    // A log path with a line break cannot be written in a unit; the output
    // then goes to the journal instead of breaking the file.
    if (!hasControlCharacter(log)) {
        // "append:" keeps the output of earlier runs and of other jobs in the shared log. The path
        // is written bare, as quotes would be taken for part of it, so only "%" needs doubling.
        service += QStringLiteral("StandardOutput=append:") + unitBare(log) + QLatin1Char('\n');
        service += QStringLiteral("StandardError=append:") + unitBare(log) + QLatin1Char('\n');
    }
    // Persistent=true makes up for a run that came due while the timer was not active, such as
    // when the computer was off. WantedBy=timers.target is what "enable" links the timer to, so it
    // starts again with the user's service manager.
    const QString timer = QStringLiteral("[Unit]\nDescription=Corvane backup schedule ") + unitBare(unitLabel)
                          + QStringLiteral("\n\n[Timer]\nOnCalendar=") + *calendar
                          + QStringLiteral("\nPersistent=true\nUnit=") + unitBare(unitLabel)
                          + QStringLiteral(".service\n\n[Install]\nWantedBy=timers.target\n");
    return UnitFiles{service, timer};
}

std::optional<BackupScheduler::UnitFiles> BackupScheduler::unitText(const QUuid& jobID,
                                                                    const BackupSchedule& schedule,
                                                                    const std::optional<QString>& executable)
{
    return unitText(schedule, runnerScriptPath(jobID), logPath(), label(jobID), executable, jobID);
}

QStringList BackupScheduler::execStartArguments(const QString& serviceText)
{
    // The first ExecStart= line decides and later ones are not looked at. Spaces around the line
    // are dropped before the name is compared.
    for (const QString& rawLine : serviceText.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (!line.startsWith(QLatin1String("ExecStart=")))
            continue;
        // Ten is the length of "ExecStart=".
        const QString value = line.mid(10);
        QStringList out;
        QString word;
        // inWord is kept apart from the text collected, because an argument written as "" is a
        // word with no characters. Testing the text for emptiness instead would lose it.
        bool inWord = false, quoted = false;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    quoted = false;
                } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                    // The index moves past the escaped character here, so the quote in \" is taken
                    // as text and doesn't close the argument. A backslash at the very end of the
                    // line has nothing to escape and is kept as it is.
                    const QChar n = value.at(++i);
                    if (n == QLatin1Char('n'))
                        word += QLatin1Char('\n');
                    else if (n == QLatin1Char('t'))
                        word += QLatin1Char('\t');
                    else if (n == QLatin1Char('r'))
                        word += QLatin1Char('\r');
                    else if (n == QLatin1Char('x') && i + 2 < value.size()) {
                        // For \x1b the index stands on the x: the two digits after it give 0x1b,
                        // and the step of two leaves the index on the last digit, from which the
                        // loop moves on.
                        word += QChar(value.mid(i + 1, 2).toUShort(nullptr, 16));
                        i += 2;
                    } else
                        word += n;
                } else if ((c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < value.size()
                           && value.at(i + 1) == c) {
                    // A doubled "%%" or "$$" gives one character and the second is skipped. A
                    // single one is kept, so the result shows the specifier or variable
                    // unexpanded.
                    word += c;
                    ++i;
                } else {
                    word += c;
                }
            } else if (c == QLatin1Char('"')) {
                // An opening quote doesn't begin a new argument if one is under way: a"b c"d reads
                // as the single word ab cd.
                quoted = true;
                inWord = true;
            } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                // Several spaces in a row add nothing, since inWord is already false after the
                // first.
                if (inWord)
                    out.append(word);
                word.clear();
                inWord = false;
            } else {
                if ((c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < value.size() && value.at(i + 1) == c)
                    ++i;
                word += c;
                inWord = true;
            }
        }
        // The last argument has no space after it to end it. Text after a quote that is never
        // closed is kept here as well.
        if (inWord)
            out.append(word);
        return out;
    }
    return {};
}

BackupScheduler::StartedProgram BackupScheduler::startedProgram(
    const std::optional<QString>& serviceText, const std::function<bool(const QString&)>& executableTest)
{
    // No text, no ExecStart= line and an empty one all leave the kind undetermined, so callers
    // don't mistake a unit that can't be read for one that starts bash.
    if (!serviceText)
        return {};
    const QStringList arguments = execStartArguments(*serviceText);
    if (arguments.isEmpty())
        return {};
    // Compared with the exact path that programArguments writes for its bash form; the two strings
    // must stay the same.
    if (arguments.first() == QLatin1String("/bin/bash"))
        return {StartedProgram::Kind::directRunner, {}, false};
    // Without a test function the executable is reported as not accepted.
    return {StartedProgram::Kind::executable, arguments.first(), executableTest && executableTest(arguments.first())};
}

std::expected<void, QString> BackupScheduler::writeFile(const QString& text, const QString& path, bool executable)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder is already there, so writing a file again takes the
    // same way as writing it the first time.
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("Could not create the folder ") + folder + QStringLiteral("."));
    return os::Files::writeAtomicallyReporting(path, text.toUtf8(), executable ? 0755 : 0);
}

QString BackupScheduler::timerUnit(const QString& unitLabel) { return unitLabel + QStringLiteral(".timer"); }
QString BackupScheduler::serviceUnit(const QString& unitLabel) { return unitLabel + QStringLiteral(".service"); }

bool BackupScheduler::unitFileExists(const QString& path)
{
    // exists() follows a link and is false when its target is gone, so the link itself is asked
    // about too. Without that, a dangling unit link would count as removed.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}
