/*
 * Version folders are listed with rclone, narrowed to those past the job's keep time, and removed
 * by a chain of asynchronous purges in which each result starts the next. Every branch ends in
 * done(), because the caller's callback frees the run lock and starts the next queued job. The
 * lock therefore stays held while folders are removed. The log writer at the end also serves the
 * retry notes of running jobs.
 */
#include "Backup/Runs/RcloneService.h"

#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/VersionStamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Retention: after a good run, the job's version folders older than it
// keeps are purged one by one, each removal or failure written to the
// backup log.

void RcloneService::pruneVersions(const BackupJob& job, const QString& rclone,
                                  const os::ProcessEnvironment& environment, std::function<void()> done,
                                  bool localDestination)
{
    const int keepDays = job.versionRetentionDays.value_or(0);
    // An unset, zero or negative keep time turns pruning off, so nothing is even listed.
    if (keepDays < 1) {
        done();
        return;
    }
    const QString versions = localDestination && !job.encryption
                                 ? RcloneArgumentBuilder::rootedLocally(job.versionsDestination(),
                                                                        BackupText::trimBlanks(job.remoteName))
                                 : job.versionsDestination();
    run(rclone, {QStringLiteral("lsf"), QStringLiteral("--dirs-only"), versions}, environment, this,
        [=, this](TextResult listing) {
            // A failed listing is not logged and leaves the recorded success of the run as it is.
            if (!listing) {
                done();
                return;
            }
            QStringList names;
            for (const QString& line : listing->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                QString name = line;
                while (name.startsWith(QLatin1Char(' ')))
                    name.remove(0, 1);
                while (name.endsWith(QLatin1Char(' ')))
                    name.chop(1);
                if (!name.isEmpty())
                    names << name;
            }
            QStringList expired;
            for (const QString& name : VersionStamp::expiredVersionFolders(names, QDateTime::currentDateTime(),
                                                                           keepDays)) {
                // A purge deletes a folder with all its contents, so a name that yields no date of
                // its own is never queued.
                if (VersionStamp::versionFolderDate(name))
                    expired << name;
            }
            // One folder after another; each result is logged and the rest still tried.
            auto next = std::make_shared<std::function<void(int)>>();
            // A strong pointer here would make the function own itself and never be freed.
            std::weak_ptr<std::function<void(int)>> weak = next;
            *next = [=, this](int index) {
                // The pending callback takes this strong copy, which keeps the chain alive once
                // the listing callback has returned.
                const auto self = weak.lock();
                // With two expired folders the indexes run 0, 1, 2 and the third call ends the
                // chain; with none, the first does.
                if (index >= expired.size()) {
                    done();
                    return;
                }
                const QString name = expired.at(index);
                run(rclone, {QStringLiteral("purge"), versions + QLatin1Char('/') + name}, environment, this,
                    [=, self = self](TextResult purged) {
                        if (purged)
                            appendLogLine(QStringLiteral("retention: removed versions/") + name
                                          + QStringLiteral(" of \u201C") + job.name + QStringLiteral("\u201D (older than ")
                                          + QString::number(keepDays) + QStringLiteral(" days)"));
                        else
                            appendLogLine(QStringLiteral("retention: could not remove versions/") + name
                                          + QStringLiteral(" of \u201C") + job.name + QStringLiteral("\u201D"));
                        (*self)(index + 1);
                    });
            };
            (*next)(0);
        });
}

// The file is opened anew for each line, and a line is silently dropped if that fails.
void RcloneService::appendLogLine(const QString& text)
{
    const QString path = BackupScheduler::logPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The fixed +0000 holds because the time is UTC: 14:05 at two hours ahead is written as 12:05.
    const QString line = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000: ") + text + QLatin1Char('\n');
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8());
}
