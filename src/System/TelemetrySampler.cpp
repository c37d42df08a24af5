#include "System/TelemetrySampler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The first `limit` bytes of a file under /proc or /sys, opened relative to
// `folder` (AT_FDCWD for a full path). The kernel makes these files from
// memory as they are read, so this never waits on a disk; plain system calls
// keep a sample, taken every two seconds, to a few of them.
std::optional<QByteArray> readKernelFile(int folder, const char* path, qsizetype limit)
{
    const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes(limit, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < limit) {
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(limit - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    bytes.truncate(filled);
    return bytes;
}

// The processor totals are the first line; memory figures fill a few dozen short lines.
constexpr qsizetype kStatBytes = 4096;
constexpr qsizetype kMeminfoBytes = 16384;
constexpr qsizetype kCounterBytes = 64;

std::optional<quint64> readCounter(int folder, const QByteArray& path)
{
    const auto bytes = readKernelFile(folder, path.constData(), kCounterBytes);
    if (!bytes)
        return std::nullopt;
    bool ok = false;
    const quint64 value = bytes->trimmed().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

TelemetrySampler::TelemetrySampler(QString root)
    : m_root(std::move(root))
    , m_statPath(QFile::encodeName(path(QStringLiteral("proc/stat"))))
    , m_meminfoPath(QFile::encodeName(path(QStringLiteral("proc/meminfo"))))
    , m_netPath(QFile::encodeName(path(QStringLiteral("sys/class/net"))))
{
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    m_clock = [] { return steady.elapsed(); };
}

QString TelemetrySampler::path(const QString& relative) const
{
    return QDir(m_root).filePath(relative);
}

void TelemetrySampler::readCPU(TelemetrySnapshot& snapshot)
{
    const auto stat = readKernelFile(AT_FDCWD, m_statPath.constData(), kStatBytes);
    if (!stat)
        return;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
    // guest time is already inside user time.
    const QByteArray line = stat->left(stat->indexOf('\n'));
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5 || fields.first() != "cpu")
        return;
    quint64 values[8] = {};
    for (int i = 0; i < 8 && i + 1 < fields.size(); ++i) {
        bool ok = false;
        values[i] = fields[i + 1].toULongLong(&ok);
        if (!ok)
            return;
    }
    const quint64 busy = values[0] + values[1] + values[2] + values[5] + values[6] + values[7];
    const quint64 total = busy + values[3] + values[4];
    if (m_previousCPUTicks && total > m_previousCPUTicks->total) {
        // A busy count that went down cannot come from the kernel; it reads as idle.
        const double busyDelta = busy >= m_previousCPUTicks->busy ? double(busy - m_previousCPUTicks->busy) : 0.0;
        snapshot.cpuUsage = busyDelta / double(total - m_previousCPUTicks->total);
    }
    m_previousCPUTicks = CPUTicks{busy, total};
}

void TelemetrySampler::readMemory(TelemetrySnapshot& snapshot)
{
    const auto meminfo = readKernelFile(AT_FDCWD, m_meminfoPath.constData(), kMeminfoBytes);
    if (!meminfo)
        return;
    std::optional<qint64> total;
    std::optional<qint64> available;
    for (const QByteArray& raw : meminfo->split('\n')) {
        const QList<QByteArray> parts = raw.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const qint64 kib = parts[1].toLongLong(&ok);
        if (!ok)
            continue;
        if (parts[0] == "MemTotal:")
            total = kib * 1024;
        else if (parts[0] == "MemAvailable:")
            available = kib * 1024;
    }
    if (!total)
        return;
    snapshot.ramTotalBytes = *total;
    if (available)
        snapshot.ramUsedBytes = std::max<qint64>(0, *total - *available);
}

void TelemetrySampler::readNetwork(TelemetrySnapshot& snapshot)
{
    DIR* net = ::opendir(m_netPath.constData());
    if (!net)
        return;
    const int folder = ::dirfd(net);
    bool anyInterface = false;
    bool unreadable = false;
    quint64 received = 0;
    quint64 sent = 0;
    while (const dirent* entry = ::readdir(net)) {
        if (entry->d_name[0] == '.')
            continue;
        anyInterface = true;
        const QByteArray name(entry->d_name);
        // Physical interfaces have a device behind them; virtual ones do not.
        if (::faccessat(folder, (name + "/device").constData(), F_OK, 0) != 0)
            continue;
        const auto rx = readCounter(folder, name + "/statistics/rx_bytes");
        const auto tx = readCounter(folder, name + "/statistics/tx_bytes");
        if (!rx || !tx) {
            unreadable = true;
            break;
        }
        received += *rx;
        sent += *tx;
    }
    ::closedir(net);
    if (!anyInterface)
        return;
    // A counter that can't be read would make the total jump by the
    // interface's whole lifetime on the next good read: skip the sample and
    // start the rate afresh.
    if (unreadable) {
        m_previousNetworkSample.reset();
        return;
    }

    const qint64 now = m_clock();
    if (m_previousNetworkSample) {
        const double elapsed = double(now - m_previousNetworkSample->msecs) / 1000.0;
        if (elapsed > 0.1) {
            if (received >= m_previousNetworkSample->received)
                snapshot.downloadBytesPerSecond = double(received - m_previousNetworkSample->received) / elapsed;
            if (sent >= m_previousNetworkSample->sent)
                snapshot.uploadBytesPerSecond = double(sent - m_previousNetworkSample->sent) / elapsed;
        }
    }
    m_previousNetworkSample = NetworkSample{now, received, sent};
}
