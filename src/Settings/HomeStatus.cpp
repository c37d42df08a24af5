/*
 * Turns the state of backups, disk space, tools and downloads into a list of notices for the user,
 * ordered by level. gatherBackups() first reduces the job store to a few facts, and items()
 * combines these with figures supplied by the caller, without looking anything up itself. The
 * notices are appended in a fixed order and sorted only at the end, because some checks depend on
 * what earlier ones found or added.
 */
#include "Settings/HomeStatus.h"

#include "App/Format/QORFormat.h"
#include "Backup/Model/BackupJobStore.h"

#include <algorithm>

// Accepts 0 to 2. Any other number, such as 3 or -1, gives no value, so an unknown number cannot
// become an invalid Level.
std::optional<HomeStatus::Level> HomeStatus::levelFromRaw(int raw)
{
    switch (raw) {
    case 0:
        return Level::urgent;
    case 1:
        return Level::attention;
    case 2:
        return Level::info;
    default:
        return std::nullopt;
    }
}

// Health is judged for each job as of `now`, so one call uses the same moment throughout. An empty
// store gives a result with hasJobs false and no details.
HomeStatus::Backups HomeStatus::gatherBackups(const BackupJobStore& store, const QDateTime& now)
{
    Backups result;
    result.hasJobs = !store.jobs().empty();
    for (const BackupJob& job : store.jobs()) {
        const BackupJobStore::Health health = store.health(job, now);
        switch (health.kind) {
        case BackupJobStore::Health::Kind::behind:
            // The first job found behind keeps its place here, whereas a later failure below
            // replaces an earlier one. Each detail names a single job, even if several are
            // affected.
            if (!result.behindDetail)
                result.behindDetail = job.name + QStringLiteral(": ") + health.message;
            break;
        case BackupJobStore::Health::Kind::failed:
        case BackupJobStore::Health::Kind::needsAccess:
            result.failureDetail = job.name + QStringLiteral(": ") + health.message;
            break;
        case BackupJobStore::Health::Kind::neverRun:
            result.anyNeverRun = true;
            break;
        case BackupJobStore::Health::Kind::healthy:
            break;
        }
    }
    return result;
}

// Items carry fixed ids, apart from outdated tools, which add the tool's own id. At most one
// backup item and one disk item can appear in a list.
QList<HomeStatus::Item> HomeStatus::items(const Backups& backups, int activeDownloads,
                                          const QStringList& missingTools, const Storage& storage,
                                          const QList<OutdatedTool>& outdatedTools)
{
    const QString backup = QStringLiteral("backup");
    const QString backupSetup = QStringLiteral("backup.setup");
    QList<Item> list;

    // A failure hides the behind-schedule notice, so the more serious one stands alone.
    if (backups.failureDetail) {
        list.append({QStringLiteral("backup-failed"), Level::urgent, QStringLiteral("Last backup failed"),
                     *backups.failureDetail, QStringLiteral("exclamationmark.triangle.fill"), backup, backupSetup, std::nullopt});
    } else if (backups.behindDetail) {
        list.append({QStringLiteral("backup-behind"), Level::attention, QStringLiteral("Backup is behind schedule"),
                     *backups.behindDetail, QStringLiteral("clock.badge.exclamationmark"), backup, backupSetup, std::nullopt});
    }

    // Both readings must be present, and the total above zero, before dividing. With 1000 units in
    // all, 40 free gives 0.04 and is urgent, 50 gives 0.05 and is only low, and 100 gives 0.10 and
    // adds nothing.
    if (storage.freeBytes && storage.totalBytes && *storage.totalBytes > 0) {
        const double ratio = double(*storage.freeBytes) / double(*storage.totalBytes);
        const QString freeText = QORFormat::bytes(*storage.freeBytes);
        if (ratio < 0.05) {
            list.append({QStringLiteral("disk-critical"), Level::urgent, QStringLiteral("Almost out of space"),
                         freeText + QStringLiteral(" free. Linux starts misbehaving below about 5%."),
                         QStringLiteral("internaldrive.fill"), QStringLiteral("system"), std::nullopt, std::nullopt});
        } else if (ratio < 0.10) {
            list.append({QStringLiteral("disk-low"), Level::attention, QStringLiteral("Running low on space"),
                         freeText +
                             QStringLiteral(" free. The cleaner previews everything before it removes anything."),
                         QStringLiteral("internaldrive"), QStringLiteral("system"), std::nullopt, std::nullopt});
        }
    }

    if (!missingTools.isEmpty()) {
        // Named, and sent to Settings › Tools: some tools install from there,
        // others say there how to get them on this system.
        const qsizetype count = missingTools.size();
        // One missing tool is named in a sentence of its own; two or more are counted in the title
        // and listed by name in the detail.
        Item item{QStringLiteral("tools-missing"), Level::attention,
                  count == 1 ? QStringLiteral("One tool isn't set up")
                             : QString::number(count) + QStringLiteral(" tools aren't set up"),
                  count == 1 ? missingTools.first() + QStringLiteral(" is missing. Settings \u203A Tools sets it up "
                                                                     "or says how to get it.")
                             : QStringLiteral("Missing: ") + missingTools.join(QStringLiteral(", "))
                                   + QStringLiteral(". Settings \u203A Tools sets them up or says how to get them."),
                  QStringLiteral("wrench.and.screwdriver"), std::nullopt, std::nullopt, QStringLiteral("tools")};
        list.append(item);
    }

    // A tool that is there but too old to work fails as surely as a missing
    // one: the same verdict and note as Settings › Tools, and it leads there.
    for (const OutdatedTool& tool : outdatedTools) {
        list.append({QStringLiteral("tool-outdated-") + tool.id, Level::attention,
                     tool.name + QStringLiteral(" is out of date"), tool.note,
                     QStringLiteral("exclamationmark.triangle"), std::nullopt, std::nullopt, QStringLiteral("tools")});
    }

    // All running downloads share one item, whose title carries the count.
    if (activeDownloads > 0) {
        list.append({QStringLiteral("downloads-active"), Level::info,
                     activeDownloads == 1
                         ? QStringLiteral("1 download in progress")
                         : QString::number(activeDownloads) + QStringLiteral(" downloads in progress"),
                     QStringLiteral("Running in the background \u2014 you can carry on using the app."),
                     QStringLiteral("arrow.down.circle"), QStringLiteral("media"),
                     QStringLiteral("downloads.download"), std::nullopt});
    }

    if (backups.hasJobs) {
        // Shown only if no job has failed or is behind, since those already put a backup item in
        // the list.
        if (!backups.failureDetail && backups.anyNeverRun && !backups.behindDetail)
            list.append({QStringLiteral("backup-never-run"), Level::attention, QStringLiteral("Backup hasn't run yet"),
                         QStringLiteral("It's configured but has never completed a run."),
                         QStringLiteral("externaldrive.badge.questionmark"), backup, backupSetup, std::nullopt});
    } else if (list.isEmpty()) {
        // The invitation to set up a backup appears only if nothing else was reported, even a
        // running download. This check must therefore stay after all the other appends.
        list.append({QStringLiteral("backup-none"), Level::info, QStringLiteral("No backup set up yet"),
                     QStringLiteral("Mirror a folder to the cloud. Replaced and deleted files stay recoverable."),
                     QStringLiteral("externaldrive.badge.icloud"), backup, backupSetup, std::nullopt});
    }

    // The sort is stable, so items of equal level keep the order in which they were appended: a
    // late backup stays ahead of low disk space, and that ahead of missing tools.
    std::stable_sort(list.begin(), list.end(),
                     [](const Item& a, const Item& b) { return int(a.level) < int(b.level); });
    return list;
}
