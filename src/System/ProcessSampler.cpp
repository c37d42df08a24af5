/*
 * Lists the running processes from the proc directory under a given root, with CPU use measured
 * between two reads. Every read goes through readLocked(), which combines the files of each
 * process into a sample and leaves its tick counts behind as the baseline for the next read.
 * read() uses whatever baseline exists; sample() first makes a new one when it is missing or
 * stale, which costs a short sleep. One mutex guards the clock and the baseline.
 */
#include "System/ProcessSampler.h"

#include "OS/ProcStat.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <limits>
#include <thread>

#include <unistd.h>

namespace {

// A previous read older than this is too stale to measure against.
constexpr qint64 kFreshBaselineMsecs = 5000;

// Gives empty bytes on failure, which is normal here: a process can end between the listing and
// the read. Content beyond 64 KiB is cut; of a long command line only the start is needed.
QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return f.read(64 * 1024);
}

QString readLinkTarget(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    char buffer[4096];
    // readlink adds no terminating zero, so the length it returns bounds the text. It fails for
    // processes we may not inspect, and the caller then falls back to other names.
    const ssize_t n = ::readlink(encoded.constData(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

QString baseName(QString path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

// Kernel threads carry this flag (field 9); they are no one's program.
constexpr quint64 kKernelThreadFlag = 0x00200000;

// The parts of a stat line used here. ok stays false when the text couldn't be parsed, and the
// other fields then mean nothing.
struct StatFields {
    QString comm;
    bool kernelThread = false;
    quint64 cpuTicks = 0;
    quint64 startTicks = 0;
    bool ok = false;
};

StatFields parseStat(const QByteArray& text)
{
    StatFields fields;
    const auto stat = os::ProcStat::parse(text);
    if (!stat)
        return fields;
    fields.comm = stat->comm;
    fields.kernelThread = (stat->flags & kKernelThreadFlag) != 0;
    fields.cpuTicks = stat->cpuTicks;
    fields.startTicks = stat->startTicks;
    fields.ok = true;
    return fields;
}

// "Uid:\t1000\t1000\t1000\t1000" (real uid first) and "VmRSS:\t  20480 kB".
void parseStatus(const QByteArray& text, quint32& uid, qint64& rssBytes, bool& uidFound)
{
    // A missing line leaves its output untouched, so the caller must set the starting values. Only
    // the uid has a found flag; without VmRSS the memory stays at the caller's value.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("Uid:")) {
            // simplified() turns the tabs into single spaces, so the first part is the real uid.
            // value(0) yields empty text if there is none, and the conversion then fails.
            const QList<QByteArray> parts = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint value = parts.value(0).toUInt(&ok);
            if (ok) {
                uid = value;
                uidFound = true;
            }
        } else if (line.startsWith("VmRSS:")) {
            const QList<QByteArray> parts = line.mid(6).simplified().split(' ');
            // In KiB; a value no process can have reads as nothing.
            const qint64 kib = parts.value(0).toLongLong();
            // 20480 kB gives 20971520 bytes. The upper bound keeps the multiplication from
            // overflowing.
            rssBytes = kib > 0 && kib <= std::numeric_limits<qint64>::max() / 1024 ? kib * 1024 : 0;
        }
    }
}

// The executable's base name: the target of `exe` (readable for our own
// processes), else the first argument's base name when it agrees with the
// kernel's shortened name, else that shortened name.
QString processName(const QString& dir, const QString& comm, const QByteArray& cmdline)
{
    QString exe = readLinkTarget(dir + QStringLiteral("/exe"));
    // The kernel adds this ending, 10 characters long, when the program's file was removed or
    // replaced while it runs, as after an update.
    if (exe.endsWith(QStringLiteral(" (deleted)")))
        exe.chop(10);
    // A program run from an anonymous memory file shows that file's name
    // ("memfd:…"), which names nothing the user knows.
    if (!exe.isEmpty() && !baseName(exe).startsWith(QStringLiteral("memfd:")))
        return baseName(exe);
    // The arguments are separated by zero bytes; without one the whole text is the first argument.
    const QByteArray first = cmdline.left(cmdline.indexOf('\0') >= 0 ? cmdline.indexOf('\0') : cmdline.size());
    QString argv0 = baseName(QString::fromUtf8(first));
    // A login shell shows as "-bash"; the dash isn't part of the name.
    if (argv0.startsWith(QLatin1Char('-')))
        argv0.remove(0, 1);
    // The kernel cuts its name to 15 bytes, so "gnome-session-b" is completed to
    // "gnome-session-binary". A process that has rewritten its arguments fails this test and keeps
    // the kernel's name.
    if (!argv0.isEmpty() && !comm.isEmpty() && argv0.startsWith(comm))
        return argv0;
    return comm;
}

} // namespace

ProcessSampler::ProcessSampler(QString root) : m_root(std::move(root))
{
    // "proc" is appended directly later, so the root must end in a slash; an empty root becomes
    // "/".
    if (!m_root.endsWith(QLatin1Char('/')))
        m_root += QLatin1Char('/');
    // Milliseconds on a steady clock, counted from its first use, so changes to the system time
    // don't distort the intervals.
    m_clock = [] {
        static QElapsedTimer steady = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return steady.elapsed();
    };
}

void ProcessSampler::setClock(std::function<qint64()> clock)
{
    // sample() and readLocked() call the clock under this mutex, so it can't be swapped in the
    // middle of a call.
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

qint64 ProcessSampler::ticksPerSecond()
{
    static const qint64 ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        // sysconf returns -1 on failure; 100 then stands in, which also keeps the later division
        // from going by zero.
        return value > 0 ? qint64(value) : qint64(100);
    }();
    return ticks;
}

std::vector<ProcessSample> ProcessSampler::read()
{
    std::lock_guard lock(m_mutex);
    return readLocked();
}

std::vector<ProcessSample> ProcessSampler::sample()
{
    std::unique_lock lock(m_mutex);
    const qint64 now = m_clock();
    // A negative time means no earlier read. A baseline exactly 5000 ms old is still used; at 5001
    // ms a new one is made.
    if (m_previousMsecs < 0 || now - m_previousMsecs > kFreshBaselineMsecs) {
        // Its samples are dropped; the call is made for the baseline it leaves.
        readLocked();
        // Released during the sleep so other threads aren't held up. One of them may read
        // meanwhile, and the final read then measures against that newer baseline.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(m_baselineDelay));
        lock.lock();
    }
    return readLocked();
}

// The caller must hold m_mutex, since the baseline is both read and replaced here.
std::vector<ProcessSample> ProcessSampler::readLocked()
{
    const qint64 now = m_clock();
    // Zero without an earlier read, which leaves every CPU figure at 0.
    const double elapsedSeconds = m_previousMsecs >= 0 ? double(now - m_previousMsecs) / 1000.0 : 0.0;
    const double tickSeconds = 1.0 / double(ticksPerSecond());

    std::vector<ProcessSample> samples;
    QHash<qint32, Ticks> current;
    const QString procDir = m_root + QStringLiteral("proc");
    const QStringList entries = QDir(procDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    samples.reserve(entries.size());
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint32 pid = entry.toInt(&numeric);
        // Passes over the entries that aren't processes, such as "sys".
        if (!numeric || pid <= 0)
            continue;
        const QString dir = procDir + QLatin1Char('/') + entry;
        const StatFields stat = parseStat(readSmallFile(dir + QStringLiteral("/stat")));
        if (!stat.ok || stat.kernelThread)
            continue; // ended meanwhile, or a kernel thread
        ProcessSample s;
        s.pid = pid;
        s.startTicks = stat.startTicks;
        bool uidFound = false;
        parseStatus(readSmallFile(dir + QStringLiteral("/status")), s.uid, s.memoryBytes, uidFound);
        // The process may have ended since its stat file was read; without an owner it can't be
        // assigned to a user.
        if (!uidFound)
            continue;
        const QByteArray cmdline = readSmallFile(dir + QStringLiteral("/cmdline"));
        // Taken from the raw bytes, because processName strips the dash.
        s.loginShell = cmdline.startsWith('-');
        s.name = processName(dir, stat.comm, cmdline);
        const auto previous = m_previous.constFind(pid);
        // The start time must match too, as the pid may have been reused. Fewer ticks than before
        // would wrap around in the unsigned subtraction. At 100 ticks per second, 50 new ticks
        // over 2 seconds make 0.5 / 2 * 100 = 25 percent.
        if (previous != m_previous.constEnd() && previous->startTicks == stat.startTicks && elapsedSeconds > 0 &&
            stat.cpuTicks >= previous->cpuTicks)
            s.cpuPercent = double(stat.cpuTicks - previous->cpuTicks) * tickSeconds / elapsedSeconds * 100.0;
        current.insert(pid, {stat.startTicks, stat.cpuTicks});
        samples.push_back(std::move(s));
    }
    // The directory was listed unsorted; this gives callers a fixed order by pid.
    std::sort(samples.begin(), samples.end(),
              [](const ProcessSample& a, const ProcessSample& b) { return a.pid < b.pid; });
    // Replaced as a whole, so processes that have ended drop out of the baseline. The time stored
    // with it is the one taken at the start of this read.
    m_previous = std::move(current);
    m_previousMsecs = now;
    return samples;
}
