/*
 * Keeps the run lock as a directory on disk, so that its state outlives the processes using it.
 * acquire() claims it with mkdir or, when ownerIsLive() finds the owner gone, takes it over;
 * writeOwner() then records this process and release() removes the lock only while that record
 * stands. Decisions about an owner start from a snapshot() of the directory, checked against /proc
 * through the replaceable Probes. The owner file's lines are read by position: process, start,
 * role, rclone's process.
 */
#include "Backup/Runs/BackupLockProbe.h"

#include "OS/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace BackupLockProbe {

namespace {

qint64 ownPID() { return qint64(::getpid()); }

// A missing or unreadable file gives an empty list, which callers see as a lock without an owner.
// The empty piece after the final newline is dropped: "7\n8\n" gives two lines.
QStringList readLines(const QString& path)
{
    QFile file(path);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// An existing directory is a failure here (EEXIST), which is what makes the call a claim: of
// several callers, one succeeds. QDir::mkpath would report success to them all.
bool makeDirectory(const QString& path, int* error = nullptr)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}

} // namespace

std::optional<qint64> processID(const QString& line)
{
    bool ok = false;
    const qint64 value = line.toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

std::optional<qint64> Snapshot::pid() const
{
    return lines.isEmpty() ? std::nullopt : processID(lines.at(0));
}

std::optional<qint64> Snapshot::rclonePID() const
{
    return lines.size() < 4 ? std::nullopt : processID(lines.at(3));
}

QString Snapshot::ownerToken() const
{
    // Claimants that read the same stale owner get the same token and so compete for one marker.
    // Lines "4312" and "1700000000" give "4312-1700000000".
    if (pid())
        return lines.at(0) + QLatin1Char('-') + (lines.size() > 1 ? lines.at(1) : QString());
    const qint64 seconds = modified.isValid() ? modified.toSecsSinceEpoch() : 0;
    return QStringLiteral("nopid-") + QString::number(seconds);
}

std::optional<Snapshot> snapshot(const QString& lockPath)
{
    struct stat info{};
    if (::stat(QFile::encodeName(lockPath).constData(), &info) != 0)
        return std::nullopt;
    Snapshot out;
    out.modified = QDateTime::fromSecsSinceEpoch(qint64(info.st_mtim.tv_sec), Qt::UTC);
    out.lines = readLines(lockPath + QStringLiteral("/pid"));
    return out;
}

Probes Probes::system()
{
    // startedAt is not listed and keeps its default from the struct.
    return {&BackupLockProbe::commandLine, &BackupLockProbe::isApp, [] { return QDateTime::currentDateTimeUtc(); }};
}

bool ownerIsLive(const Snapshot& snap, const QString& runnerScriptName, const Probes& probes)
{
    const auto owner = snap.pid();
    if (!owner) {
        // A claimant may be between making the directory and writing its owner file, so age
        // decides: 21599 seconds still counts as held, 21600 as stale.
        const qint64 age = snap.modified.secsTo(probes.now());
        return age < staleAfterSeconds;
    }
    const QString role = snap.lines.size() > 2 ? snap.lines.at(2) : QStringLiteral("runner");
    if (role == QLatin1String("app")) {
        // A lock held elsewhere in this same process is live too, so a second acquire is refused.
        if (*owner == ownPID())
            return true;
        if (isAlive(*owner) && probes.isApp(*owner))
            return true;
        // Any process that has run since it wrote the lock still holds it,
        // wherever it was started from (a window from a build folder, the
        // command line deleting the job): between two rclone steps it has
        // no rclone of its own. A reused identifier belongs to a process
        // that started later.
        if (const auto written = snap.lines.size() > 1 ? processID(snap.lines.at(1)) : std::nullopt;
            written && isAlive(*owner)) {
            // Both times are whole seconds, so one second of slack is allowed: with 1000 written,
            // a start at 1001 is accepted and 1002 means a reused identifier.
            if (const auto started = probes.startedAt(*owner); started && *started <= *written + 1)
                return true;
        }
        // rclone can outlive the application that started it, and the lock stays held while it
        // runs. The command line is checked because its identifier may have been reused too.
        if (const auto rclone = snap.rclonePID(); rclone && isAlive(*rclone)) {
            const auto command = probes.commandLine(*rclone);
            return command && command->contains(QLatin1String("rclone"));
        }
        return false;
    }
    if (!isAlive(*owner))
        return false;
    const auto command = probes.commandLine(*owner);
    return command && command->contains(runnerScriptName);
}

Acquired acquire(const QString& lockPath, const QString& runnerScriptName, const Probes& probes)
{
    std::optional<Snapshot> snap;
    // The directory can vanish between the failed mkdir and the snapshot, when its owner releases
    // it; then the claim is tried again, up to three times.
    for (int attempt = 0; attempt < 3 && !snap; ++attempt) {
        int error = 0;
        if (makeDirectory(lockPath, &error)) {
            writeOwner(lockPath);
            return {true, std::nullopt};
        }
        if (error != EEXIST)
            return {};
        snap = snapshot(lockPath);
    }
    if (!snap)
        return {};
    if (ownerIsLive(*snap, runnerScriptName, probes))
        return {false, snap->pid()};
    // Only one claimant can make the marker for this owner: the others see
    // it exists and step back.
    if (!makeDirectory(lockPath + QStringLiteral("/takeover.") + snap->ownerToken()))
        return {};
    writeOwner(lockPath);
    // Read back, because the takeover counts only if the owner file now names this process.
    const auto after = snapshot(lockPath);
    if (after && after->pid() == ownPID())
        return {true, std::nullopt};
    return {};
}

bool writeOwner(const QString& lockPath, std::optional<qint64> rclonePID)
{
    const auto snap = snapshot(lockPath);
    QString start = QString::number(QDateTime::currentSecsSinceEpoch());
    // The start is part of ownerToken(), so a rewrite that only adds rclone's process must not
    // change it.
    if (snap && snap->pid() == ownPID() && snap->lines.size() > 1)
        start = snap->lines.at(1);
    QString text = QString::number(ownPID()) + QLatin1Char('\n') + start + QStringLiteral("\napp\n");
    if (rclonePID)
        text += QString::number(*rclonePID) + QLatin1Char('\n');
    // Written aside and renamed over the old file, so a reader sees either the old owner or the
    // new one, not a half-written file.
    const QString partial = lockPath + QStringLiteral("/pid.") + QString::number(ownPID());
    QFile file(partial);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        file.close();
        QFile::remove(partial);
        return false;
    }
    file.close();
    return ::rename(QFile::encodeName(partial).constData(),
                    QFile::encodeName(lockPath + QStringLiteral("/pid")).constData())
           == 0;
}

void release(const QString& lockPath)
{
    const auto snap = snapshot(lockPath);
    if (snap && snap->pid() == ownPID())
        QDir(lockPath).removeRecursively();
}

std::optional<QString> commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt; // a zombie or a kernel thread: nothing to match
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    bytes.replace('\0', ' ');
    return QString::fromUtf8(bytes);
}

std::optional<QString> executablePath(qint64 pid)
{
    const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (target.isEmpty())
        return std::nullopt;
    return target;
}

std::optional<qint64> startedAt(qint64 pid)
{
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = statFile.readAll();
    // The fields after the command name, which may hold spaces: the state
    // first, the start time (clock ticks since boot) twentieth.
    const qsizetype close = stat.lastIndexOf(") ");
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    bool ok = false;
    // With too few fields ok stays false, and the missing start time is reported as nothing
    // instead of 0.
    const qint64 ticks = fields.size() > 19 ? fields.at(19).toLongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    QFile machine(QStringLiteral("/proc/stat"));
    if (!machine.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 boot = -1;
    for (const QByteArray& line : machine.readAll().split('\n')) {
        if (line.startsWith("btime ")) {
            boot = line.mid(6).trimmed().toLongLong(&ok);
            if (!ok)
                return std::nullopt;
            break;
        }
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || perSecond <= 0)
        return std::nullopt;
    // For example, boot 1700000000 with 12345 ticks at 100 per second gives 1700000123.
    return boot + ticks / perSecond;
}

bool isApp(qint64 pid)
{
    const auto path = executablePath(pid);
    if (!path)
        return false;
    // /proc names the resolved file, while the installed path may lead through links, so both
    // forms are compared. The canonical path is empty when the file does not exist.
    const QString installed = QFileInfo(os::Paths::installedExecutable()).canonicalFilePath();
    return *path == os::Paths::installedExecutable() || (!installed.isEmpty() && *path == installed);
}

bool isAlive(qint64 pid)
{
    // kill() treats 0 and negative numbers as process groups, and a value above INT_MAX would
    // change in the cast to pid_t.
    if (pid <= 0 || pid > qint64(INT_MAX))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace BackupLockProbe
