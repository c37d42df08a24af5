#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Runs/BackupSchedule.h"
#include "BuildConfig.h"
#include "OS/Files.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <climits>

namespace {

QString lowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }
QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
QString bundleID() { return QString::fromUtf8(build::bundleIdentifier); }

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A value written bare after "=", where only specifiers expand.
QString unitBare(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return out;
}

} // namespace

QString BackupScheduler::supportDirectory() { return os::Paths::applicationSupport(); }

QString BackupScheduler::runnerScriptPath(const QUuid& jobID)
{
    return supportDirectory() + QStringLiteral("/run-backup-") + lowerID(jobID) + QStringLiteral(".sh");
}

QString BackupScheduler::outcomePath(const QUuid& jobID)
{
    return supportDirectory() + QStringLiteral("/run-outcome-") + lowerID(jobID) + QStringLiteral(".json");
}

QString BackupScheduler::statsPath(const QUuid& jobID)
{
    return outcomePath(jobID).chopped(5) + QStringLiteral(".stats");
}

QString BackupScheduler::accessNoticePath(const QUuid& jobID)
{
    return outcomePath(jobID).chopped(5) + QStringLiteral(".access-notified");
}

QString BackupScheduler::logPath() { return os::Paths::logs() + QStringLiteral("/backup.log"); }

QString BackupScheduler::unitDirectory() { return os::Paths::configHome() + QStringLiteral("/systemd/user"); }

QString BackupScheduler::label(const QUuid& jobID) { return bundleID() + QStringLiteral(".backup.") + lowerID(jobID); }

QString BackupScheduler::servicePath(const QUuid& jobID)
{
    return unitDirectory() + QLatin1Char('/') + label(jobID) + QStringLiteral(".service");
}

QString BackupScheduler::timerPath(const QUuid& jobID)
{
    return unitDirectory() + QLatin1Char('/') + label(jobID) + QStringLiteral(".timer");
}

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
    return os::Paths::temporary() + QStringLiteral("/qor-backup-") + upperID(jobID) + QStringLiteral(".lock");
}

QStringList BackupScheduler::programArguments(const QString& script, const std::optional<QString>& executable,
                                              const std::optional<QUuid>& jobID)
{
    if (executable && jobID)
        return {*executable, QStringLiteral("--backup-run-scheduled"), lowerID(*jobID)};
    return {QStringLiteral("/bin/bash"), script};
}

QString BackupScheduler::unitQuoted(const QString& value)
{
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
    const auto calendar = schedule.systemdCalendar();
    if (!calendar)
        return std::nullopt;
    QStringList exec;
    for (const QString& argument : programArguments(runnerPath, executable, jobID))
        exec.append(unitQuoted(argument));

    QString service = QStringLiteral("[Unit]\nDescription=Corvane backup ") + unitBare(unitLabel)
                      + QStringLiteral("\n\n[Service]\nType=oneshot\nExecStart=") + exec.join(QLatin1Char(' '))
                      + QStringLiteral("\nNice=10\nIOSchedulingClass=idle\n");
    // A log path with a line break cannot be written in a unit; the output
    // then goes to the journal instead of breaking the file.
    if (!hasControlCharacter(log)) {
        service += QStringLiteral("StandardOutput=append:") + unitBare(log) + QLatin1Char('\n');
        service += QStringLiteral("StandardError=append:") + unitBare(log) + QLatin1Char('\n');
    }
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
    for (const QString& rawLine : serviceText.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (!line.startsWith(QLatin1String("ExecStart=")))
            continue;
        const QString value = line.mid(10);
        QStringList out;
        QString word;
        bool inWord = false, quoted = false;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    quoted = false;
                } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                    const QChar n = value.at(++i);
                    if (n == QLatin1Char('n'))
                        word += QLatin1Char('\n');
                    else if (n == QLatin1Char('t'))
                        word += QLatin1Char('\t');
                    else if (n == QLatin1Char('r'))
                        word += QLatin1Char('\r');
                    else if (n == QLatin1Char('x') && i + 2 < value.size()) {
                        word += QChar(value.mid(i + 1, 2).toUShort(nullptr, 16));
                        i += 2;
                    } else
                        word += n;
                } else if ((c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < value.size()
                           && value.at(i + 1) == c) {
                    word += c;
                    ++i;
                } else {
                    word += c;
                }
            } else if (c == QLatin1Char('"')) {
                quoted = true;
                inWord = true;
            } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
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
        if (inWord)
            out.append(word);
        return out;
    }
    return {};
}

BackupScheduler::StartedProgram BackupScheduler::startedProgram(
    const std::optional<QString>& serviceText, const std::function<bool(const QString&)>& executableTest)
{
    if (!serviceText)
        return {};
    const QStringList arguments = execStartArguments(*serviceText);
    if (arguments.isEmpty())
        return {};
    if (arguments.first() == QLatin1String("/bin/bash"))
        return {StartedProgram::Kind::directRunner, {}, false};
    return {StartedProgram::Kind::executable, arguments.first(), executableTest && executableTest(arguments.first())};
}

std::expected<void, QString> BackupScheduler::writeFile(const QString& text, const QString& path, bool executable)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("Could not create the folder ") + folder + QStringLiteral("."));
    return os::Files::writeAtomicallyReporting(path, text.toUtf8(), executable ? 0755 : 0);
}
