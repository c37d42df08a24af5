#include "System/TelemetrySampler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The processor totals are the first line; memory figures fill a few dozen
// short lines (the two read here are at the top); a counter is one number.
constexpr qsizetype kStatBytes = 4096;
constexpr qsizetype kMeminfoBytes = 16384;
constexpr qsizetype kCounterBytes = 64;

bool onKernelFileSystem(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

bool isTelemetryBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next blank-separated word of [*at, end) as a whole number; false when
// there is none or it is not a number from its first to its last character.
template<typename Number>
bool nextTelemetryNumber(const char*& at, const char* end, Number& value)
{
    while (at < end && isTelemetryBlank(*at))
        ++at;
    if (at == end)
        return false;
    const auto [stop, error] = std::from_chars(at, end, value);
    if (error != std::errc() || (stop < end && !isTelemetryBlank(*stop)))
        return false;
    at = stop;
    return true;
}

// A file that holds one number and nothing else but blanks.
std::optional<quint64> telemetryCounterValue(const char* begin, const char* end)
{
    quint64 value = 0;
    if (!nextTelemetryNumber(begin, end, value))
        return std::nullopt;
    while (begin < end && isTelemetryBlank(*begin))
        ++begin;
    return begin == end ? std::optional(value) : std::nullopt;
}

} // namespace

TelemetrySampler::KernelFile::KernelFile(KernelFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1))
{
}

TelemetrySampler::KernelFile& TelemetrySampler::KernelFile::operator=(KernelFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void TelemetrySampler::KernelFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

qsizetype TelemetrySampler::KernelFile::read(char* into, qsizetype limit)
{
    const bool wasOpen = m_fd >= 0;
    int fd = m_fd;
    if (!wasOpen) {
        fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
    }
    qsizetype filled = 0;
    bool failed = false;
    while (filled < limit) {
        const qsizetype asked = limit - filled;
        const ssize_t n = ::pread(fd, into + filled, size_t(asked), off_t(filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        filled += n;
        // A short read is the end: these files are made whole for a read
        // from the start, so asking again would cost a call for nothing.
        if (n < asked)
            break;
    }
    if (failed) {
        ::close(fd);
        m_fd = -1;
        // A kept file that went bad (its interface went away) is opened
        // once more before the reading counts as failed.
        return wasOpen ? read(into, limit) : -1;
    }
    if (!wasOpen) {
        if (onKernelFileSystem(fd))
            m_fd = fd;
        else
            ::close(fd);
    }
    return filled;
}

TelemetrySampler::TelemetrySampler(QString root)
    : m_root(std::move(root))
    , m_netPath(QFile::encodeName(QDir(m_root).filePath(QStringLiteral("sys/class/net"))))
    , m_stat(QFile::encodeName(QDir(m_root).filePath(QStringLiteral("proc/stat"))))
    , m_meminfo(QFile::encodeName(QDir(m_root).filePath(QStringLiteral("proc/meminfo"))))
    , m_buffer(size_t(kMeminfoBytes))
{
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    m_clock = [] { return steady.elapsed(); };
}

TelemetrySampler::~TelemetrySampler()
{
    if (m_linkEvents >= 0)
        ::close(m_linkEvents);
}

void TelemetrySampler::readCPU(TelemetrySnapshot& snapshot)
{
    const qsizetype size = m_stat.read(m_buffer.data(), kStatBytes);
    if (size < 0)
        return;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
    // guest time is already inside user time.
    const char* at = m_buffer.data();
    const char* end = std::find(at, at + size, '\n');
    if (end - at < 4 || std::memcmp(at, "cpu", 3) != 0 || !isTelemetryBlank(at[3]))
        return;
    at += 3;
    quint64 values[8] = {};
    int count = 0;
    for (; count < 8; ++count) {
        const char* word = at;
        while (word < end && isTelemetryBlank(*word))
            ++word;
        if (word == end)
            break;
        if (!nextTelemetryNumber(at, end, values[count]))
            return;
    }
    if (count < 4)
        return;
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
    const qsizetype size = m_meminfo.read(m_buffer.data(), kMeminfoBytes);
    if (size < 0)
        return;
    std::optional<qint64> total;
    std::optional<qint64> available;
    const char* at = m_buffer.data();
    const char* const end = at + size;
    while (at < end && !(total && available)) {
        const char* lineEnd = std::find(at, end, '\n');
        // "MemTotal:       16384000 kB"
        const auto take = [&](const char* key, std::optional<qint64>& into) {
            const size_t length = std::strlen(key);
            if (size_t(lineEnd - at) <= length || std::memcmp(at, key, length) != 0 || !isTelemetryBlank(at[length]))
                return;
            const char* number = at + length;
            qint64 kib = 0;
            if (nextTelemetryNumber(number, lineEnd, kib))
                into = kib * 1024;
        };
        take("MemTotal:", total);
        take("MemAvailable:", available);
        at = lineEnd + 1;
    }
    if (!total)
        return;
    snapshot.ramTotalBytes = *total;
    if (available)
        snapshot.ramUsedBytes = std::max<qint64>(0, *total - *available);
}

bool TelemetrySampler::linksChanged()
{
    if (m_linkEvents < 0)
        return true;
    bool changed = false;
    char message[512];
    for (;;) {
        // Only that something arrived matters; a longer message is cut short.
        const ssize_t n = ::recv(m_linkEvents, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Messages were lost when the queue overflowed: list again too.
        if (n < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        return changed;
    }
}

bool TelemetrySampler::listInterfaces()
{
    ++m_interfaceListings;
    m_interfaces.clear();
    m_interfacesListed = false;
    // Subscribed before the folder is read, so no change is missed between.
    if (m_linkEvents < 0) {
        const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK;
        if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            m_linkEvents = socket;
        else if (socket >= 0)
            ::close(socket);
    } else {
        linksChanged();
    }

    DIR* net = ::opendir(m_netPath.constData());
    if (!net)
        return false;
    const int folder = ::dirfd(net);
    // Only the kernel's folder is reported on; a fixture is listed on each sample.
    m_listingKept = m_linkEvents >= 0 && onKernelFileSystem(folder);
    bool anyInterface = false;
    while (const dirent* entry = ::readdir(net)) {
        if (entry->d_name[0] == '.')
            continue;
        anyInterface = true;
        const QByteArray name(entry->d_name);
        // Physical interfaces have a device behind them; virtual ones do not.
        if (::faccessat(folder, (name + "/device").constData(), F_OK, 0) != 0)
            continue;
        const QByteArray statistics = m_netPath + '/' + name + "/statistics/";
        m_interfaces.push_back(Interface{KernelFile(statistics + "rx_bytes"), KernelFile(statistics + "tx_bytes")});
    }
    ::closedir(net);
    m_interfacesListed = anyInterface;
    return anyInterface;
}

bool TelemetrySampler::sumCounters(quint64& received, quint64& sent)
{
    received = 0;
    sent = 0;
    for (Interface& i : m_interfaces) {
        const qsizetype rxSize = i.received.read(m_buffer.data(), kCounterBytes);
        const auto rx = telemetryCounterValue(m_buffer.data(), m_buffer.data() + std::max<qsizetype>(rxSize, 0));
        const qsizetype txSize = i.sent.read(m_buffer.data(), kCounterBytes);
        const auto tx = telemetryCounterValue(m_buffer.data(), m_buffer.data() + std::max<qsizetype>(txSize, 0));
        if (rxSize < 0 || txSize < 0 || !rx || !tx)
            return false;
        received += *rx;
        sent += *tx;
    }
    return true;
}

void TelemetrySampler::readNetwork(TelemetrySnapshot& snapshot)
{
    if (!m_interfacesListed || !m_listingKept || linksChanged()) {
        if (!listInterfaces())
            return;
    }
    quint64 received = 0;
    quint64 sent = 0;
    bool readable = sumCounters(received, sent);
    if (!readable && m_listingKept) {
        // An interface went away since the listing: list them again.
        if (!listInterfaces())
            return;
        readable = sumCounters(received, sent);
    }
    // A counter that can't be read would make the total jump by the
    // interface's whole lifetime on the next good read: skip the sample and
    // start the rate afresh.
    if (!readable) {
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
