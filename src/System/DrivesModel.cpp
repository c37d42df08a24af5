/*
 * Turns mount reports and drive probes into the state a page reads: a capped event history, a
 * snapshot of drives and the progress of one check. Mount reports arrive by volume name and are
 * first sifted for those a check causes; the rest go through record, which appends, signals and
 * saves, and a refresh follows. Refreshes and history writes run on workers and hand their results
 * back through os::whenFinished, with at most one of each started at a time. The check itself
 * belongs to a shared runner, so it outlives the model, which picks up its state when built.
 */
#include "System/DrivesModel.h"

#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"
#include "System/DriveCheckRunner.h"
#include "System/DriveProbes.h"
#include "System/MountWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

bool DrivesModel::isWatchingMounts() const
{
    return m_watcher && m_watcher->isPrimed();
}

// The history is loaded before the watcher exists, because loading replaces m_events and every
// save writes the whole list.
DrivesModel::DrivesModel(bool observeMounts, QObject* parent) : QObject(parent)
{
    loadEvents();
    // A check started by an earlier page may still run, or have finished
    // while no page was there.
    DriveCheckRunner& checks = DriveCheckRunner::shared();
    connect(&checks, &DriveCheckRunner::finished, this, &DrivesModel::checkFinished);
    if (checks.isRunning()) {
        m_isVerifying = true;
        // Needed so that the mounts and ejects of a check already under way are recognised and
        // kept out of the history.
        m_checking = checks.checkingVolume();
    } else if (const auto unclaimed = checks.takeUnclaimed()) {
        m_verifyOutput = unclaimed->text;
    }
    if (observeMounts) {
        m_watcher = new MountWatcher(this);
        connect(m_watcher, &MountWatcher::mounted, this,
                [this](const QString& mountPoint) { volumeMounted(DriveProbes::volumeName(mountPoint)); });
        connect(m_watcher, &MountWatcher::ejected, this,
                [this](const QString& mountPoint) { volumeEjected(DriveProbes::volumeName(mountPoint)); });
        // A drive pulled out is reported without an announcement, also in
        // the middle of a check.
        connect(m_watcher, &MountWatcher::disconnected, this,
                [this](const QString& mountPoint) { handleDidUnmount(DriveProbes::volumeName(mountPoint)); });
    }
}

QString DrivesModel::eventsFileURL()
{
    return os::Paths::applicationSupport() + QStringLiteral("/drive-events.json");
}

std::optional<QString> DrivesModel::disconnectSummary() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 604800 seconds are 7 days; both ends are in UTC, as are the dates of recorded events.
    return DriveHealth::disconnectSummary(m_events, now.addSecs(-604800), now);
}

// All or nothing: one bad entry rejects the whole file, so loadEvents keeps it to be moved aside
// instead of a later save overwriting it with the entries that could be read. An empty array is
// valid and gives an empty list.
std::optional<QList<DriveEvent>> DrivesModel::decodeEvents(const QByteArray& bytes)
{
    const auto json = os::json::parse(bytes);
    if (!json || !json->is_array())
        return std::nullopt;
    QList<DriveEvent> events;
    for (const auto& object : *json) {
        if (!object.is_object() || !object.contains("date") || !object["date"].is_number())
            return std::nullopt;
        const auto id = os::json::toUuid(object.contains("id") ? object["id"] : os::json::Json());
        const auto kindText = os::json::stringMember(object, "kind");
        const auto name = os::json::stringMember(object, "volumeName");
        if (!id || !kindText || !name)
            return std::nullopt;
        const auto kind = os::fromRawValue<DriveEvent::Kind>(*kindText);
        if (!kind)
            return std::nullopt;
        events.append({*id, os::json::decodeDate(object["date"].get<double>()), *kind, *name});
    }
    return events;
}

QByteArray DrivesModel::encodeEvents(const QList<DriveEvent>& events)
{
    os::json::Json array = os::json::Json::array();
    for (const DriveEvent& event : events) {
        os::json::Json object;
        object["id"] = os::json::str(os::json::encodeUuid(event.id));
        object["date"] = os::json::encodeDate(event.date);
        object["kind"] = os::json::str(os::rawValue(event.kind));
        object["volumeName"] = os::json::str(event.volumeName);
        array.push_back(object);
    }
    return os::json::dumpBytes(array);
}

void DrivesModel::loadEvents()
{
    // A missing file is an empty history, not an unreadable one, so nothing is moved aside at the
    // first save.
    QFile file(eventsFileURL());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_historyUnreadable = true;
        return;
    }
    if (const auto events = decodeEvents(file.readAll()))
        m_events = *events;
    else
        m_historyUnreadable = true;
}

// Works only on its arguments, so it can run on a worker while the model changes. When the old
// file cannot be moved aside it returns before writing, which leaves that file in place. A write
// that fails after the move does not set stillUnreadable, since the old file is already out of the
// way.
DrivesModel::HistoryWrite DrivesModel::writeHistory(const QString& path, const QByteArray& bytes, bool moveAside)
{
    os::Paths::ensureFolder(QFileInfo(path).path());
    if (moveAside && QFileInfo::exists(path)) {
        // Kept beside the new history rather than written over.
        const QString aside = path + QStringLiteral(".unreadable-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!os::Files::exclusiveRename(path, aside))
            return {QStringLiteral("The connection history could not be saved: the unreadable old history could not "
                                   "be moved aside. Nothing was changed."),
                    true};
    }
    const auto written = os::Files::writeAtomicallyReporting(path, bytes);
    if (!written)
        return {QStringLiteral("The connection history could not be saved: %1").arg(written.error())};
    return {};
}

// The list is encoded when a write starts, so three events recorded during one write cost a single
// further write that holds all three.
void DrivesModel::saveEvents()
{
    // The history is written on a worker, one write at a time: an event
    // that comes in meanwhile is written by the next one, newest last.
    if (m_saving) {
        m_saveAgain = true;
        return;
    }
    m_saving = true;
    const bool moveAside = m_historyUnreadable;
    // The worker now has the job of moving the old file aside; the callback sets the flag again if
    // that did not work.
    m_historyUnreadable = false;
    m_write = QtConcurrent::run(writeHistory, eventsFileURL(), encodeEvents(m_events), moveAside);
    os::whenFinished(this, m_write, [this](const HistoryWrite& done) {
        // Cleared before the follow-up saveEvents below, which would otherwise only set
        // m_saveAgain and write nothing. The unreadable flag is restored before it too, so that
        // the follow-up tries the move again.
        m_saving = false;
        if (done.stillUnreadable)
            m_historyUnreadable = true;
        if (!done.failure.isEmpty()) {
            m_statusMessage = done.failure;
            Q_EMIT changed();
        }
        if (std::exchange(m_saveAgain, false))
            saveEvents();
    });
}

DrivesModel::~DrivesModel()
{
    // An event still waiting for its write is not lost with the model; it
    // lands after the write under way, as it would have.
    if (m_saveAgain) {
        m_write.waitForFinished();
        // The callback of the write under way has not run, so its stillUnreadable is read from the
        // future and not from the member alone.
        writeHistory(eventsFileURL(), encodeEvents(m_events), m_historyUnreadable || m_write.result().stillUnreadable);
    }
}

// The oldest events go first: with 500 held, the next one drops one; a loaded history of 600 would
// drop 101 at once.
void DrivesModel::record(const DriveEvent& event)
{
    m_events.append(event);
    if (m_events.size() > maxEvents)
        m_events.remove(0, m_events.size() - maxEvents);
    Q_EMIT changed();
    saveEvents();
}

// Saves an empty array through the usual path, so an unreadable old file is still moved aside and
// not overwritten.
void DrivesModel::clearHistory()
{
    m_events.clear();
    Q_EMIT changed();
    saveEvents();
}

void DrivesModel::handleDidMount(const QString& volumeName)
{
    record({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), DriveEvent::Kind::mounted, volumeName});
    refresh();
}

void DrivesModel::handleWillUnmount(const QString& volumeName)
{
    m_expectedUnmounts.insert(volumeName);
}

void DrivesModel::handleDidUnmount(const QString& volumeName)
{
    // Taking the name out uses up the announcement: a later disappearance of the same volume
    // counts as unexpected unless it is announced again.
    const bool expected = m_expectedUnmounts.remove(volumeName);
    record({QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
            expected ? DriveEvent::Kind::unmounted : DriveEvent::Kind::unexpectedRemoval, volumeName});
    if (!expected) {
        m_statusMessage = volumeName + QStringLiteral(" disappeared without being ejected.");
        // record signalled before the message was set, so listeners need a second signal to see
        // it.
        Q_EMIT changed();
    }
    refresh();
}

void DrivesModel::volumeMounted(const QString& volumeName)
{
    if (m_isVerifying && volumeName == m_checking) {
        // Tells checkFinished that the mount has been seen, so it does not wait for another.
        m_checkMounted = true;
        return;
    }
    if (!m_mountAfterCheck.isEmpty() && volumeName == m_mountAfterCheck) {
        // Swallows one mount only; the next one of this name is recorded. The drives are still
        // read again, as the mount point may differ.
        m_mountAfterCheck.clear();
        refresh();
        return;
    }
    handleDidMount(volumeName);
}

void DrivesModel::volumeEjected(const QString& volumeName)
{
    if (m_isVerifying && volumeName == m_checking)
        return;
    // The announcement must come first, or handleDidUnmount would record an unexpected removal.
    handleWillUnmount(volumeName);
    handleDidUnmount(volumeName);
}

// Nothing and 0 differ: 0 is a drive that was read and never stops on its own, nothing is a drive
// without a reading, such as an internal one.
std::optional<int> DrivesModel::disksleepMinutes(const QString& driveID) const
{
    const auto it = m_readings.disksleepByDrive.constFind(driveID);
    if (it == m_readings.disksleepByDrive.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<DriveCheck::Plan> DrivesModel::checkPlan(const QString& driveID) const
{
    const auto it = m_readings.checkPlans.constFind(driveID);
    if (it == m_readings.checkPlans.constEnd())
        return std::nullopt;
    return *it;
}

// Blocks on the probes and touches no member, so it can run beside the GUI thread.
std::pair<QList<DriveInfo>, DrivesModel::Readings> DrivesModel::readSystem()
{
    const QList<DriveInfo> drives = DriveProbes::readDrives();
    Readings readings;
    for (const DriveInfo& drive : drives) {
        readings.checkPlans.insert(drive.id, DriveCheck::plan(drive, DriveCheck::liveFacts(drive)));
        // volumeDisksleep wants a kernel device name such as "sdb1", which an id starting with a
        // slash is not.
        if (drive.isInternal || drive.id.startsWith(QLatin1Char('/')))
            continue;
        // Tests for a reading, not for its value, so a drive with 0 minutes is stored as well.
        if (const auto minutes = DriveProbes::volumeDisksleep(drive.id))
            readings.disksleepByDrive.insert(drive.id, *minutes);
    }
    return {drives, readings};
}

void DrivesModel::refresh()
{
    // A call during a refresh is dropped, not queued.
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;
    Q_EMIT changed();
    os::whenFinished(this, QtConcurrent::run(&DrivesModel::readSystem),
                     [this](const std::pair<QList<DriveInfo>, Readings>& read) {
        m_isRefreshing = false;
        const auto& [drives, readings] = read;
        QList<std::optional<int>> sleeps;
        for (const int minutes : readings.disksleepByDrive)
            sleeps.append(minutes);
        applyRefresh(drives, DriveProbes::machineDisksleep(sleeps), readings);
    });
}

// All three are replaced before the one signal, so listeners do not see new drives beside old
// readings. With the default readings, checkPlan and the reading by drive id give nothing.
void DrivesModel::applyRefresh(const QList<DriveInfo>& drives, std::optional<int> disksleepMinutes,
                               const Readings& readings)
{
    m_drives = drives;
    m_disksleepMinutes = disksleepMinutes;
    m_readings = readings;
    Q_EMIT changed();
}

void DrivesModel::verify(const DriveInfo& drive)
{
    // When the runner declines to start, the previous output and all other state stay as they
    // were.
    if (m_isVerifying || !DriveCheckRunner::shared().start(drive))
        return;
    m_isVerifying = true;
    m_verifyOutput.reset();
    m_checking = DriveCheckRunner::shared().checkingVolume();
    m_checkMounted = false;
    Q_EMIT changed();
}

bool DrivesModel::checkFoundErrors(const QString& driveID) const
{
    return DriveCheckRunner::shared().foundErrors(driveID);
}

// Handles both orders of arrival. If the mount was reported during the check, m_checkMounted is
// set and nothing is awaited; if not, the name is kept for volumeMounted to swallow later. Without
// a watcher no report will come, so no name is kept.
void DrivesModel::checkFinished(const QString& volumeName, const DriveCheck::Outcome& outcome)
{
    // The mount again may be reported after the check has returned.
    if (outcome.mountedAgain && !m_checkMounted && m_watcher)
        m_mountAfterCheck = volumeName;
    m_checking.clear();
    m_verifyOutput = outcome.text;
    m_isVerifying = false;
    Q_EMIT changed();
    // A volume mounted again may have a new mount point.
    if (outcome.unmounted)
        refresh();
}
