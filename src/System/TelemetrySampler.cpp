#include "System/TelemetrySampler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Files under /proc and /sys report no size; read until the end.
    return file.readAll();
}

std::optional<quint64> readCounter(const QString& path)
{
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    bool ok = false;
    const quint64 value = bytes->trimmed().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

TelemetrySampler::TelemetrySampler(QString root)
    : m_root(std::move(root))
    , m_statPath(path(QStringLiteral("proc/stat")))
    , m_meminfoPath(path(QStringLiteral("proc/meminfo")))
    , m_netPath(path(QStringLiteral("sys/class/net")))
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
    const auto stat = readFile(m_statPath);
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
    const auto meminfo = readFile(m_meminfoPath);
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
    const QDir net(m_netPath);
    const QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    if (names.isEmpty())
        return;
    quint64 received = 0;
    quint64 sent = 0;
    for (const QString& name : names) {
        // Physical interfaces have a device behind them; virtual ones do not.
        if (!QFileInfo::exists(net.filePath(name + QStringLiteral("/device"))))
            continue;
        const auto rx = readCounter(net.filePath(name + QStringLiteral("/statistics/rx_bytes")));
        const auto tx = readCounter(net.filePath(name + QStringLiteral("/statistics/tx_bytes")));
        // A counter that can't be read would make the total jump by the
        // interface's whole lifetime on the next good read: skip the sample
        // and start the rate afresh.
        if (!rx || !tx) {
            m_previousNetworkSample.reset();
            return;
        }
        received += *rx;
        sent += *tx;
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
