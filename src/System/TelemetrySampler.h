#pragma once
#include "System/TelemetrySnapshot.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Reads the machine's counters for one snapshot and keeps what the next
// sample compares against. Processor load comes from /proc/stat, memory from
// /proc/meminfo (in use = MemTotal − MemAvailable), network throughput from
// the byte counters of the physical interfaces under /sys/class/net (those
// with a `device` link: no loopback, bridges, tunnels or other virtual ones).
// `root` replaces "/" so tests can use fixture files. Used by one thread at a time.
//
// A sample runs every two seconds for as long as a reading is on screen, so
// it costs a handful of system calls and no allocation: the kernel's files
// stay open and are read again from their start (the kernel makes their text
// afresh on each such read), and the interfaces are listed again only when
// the kernel reports a link change or a counter can no longer be read.
class TelemetrySampler {
public:
    struct CPUTicks {
        quint64 busy = 0;
        quint64 total = 0;
    };
    struct NetworkSample {
        qint64 msecs = 0;
        quint64 received = 0;
        quint64 sent = 0;
    };

    explicit TelemetrySampler(QString root = QStringLiteral("/"));
    ~TelemetrySampler();
    TelemetrySampler(const TelemetrySampler&) = delete;
    TelemetrySampler& operator=(const TelemetrySampler&) = delete;

    // Milliseconds of a steady clock; tests replace it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    void readCPU(TelemetrySnapshot& snapshot);
    void readMemory(TelemetrySnapshot& snapshot);
    void readNetwork(TelemetrySnapshot& snapshot);

    const std::optional<CPUTicks>& previousCPUTicks() const { return m_previousCPUTicks; }
    const std::optional<NetworkSample>& previousNetworkSample() const { return m_previousNetworkSample; }
    // Times the interfaces were listed (tests check that a steady machine
    // is not listed again on every sample).
    int interfaceListings() const { return m_interfaceListings; }

    // One file under /proc or /sys, read from its start on each call. It
    // stays open while it is one of the kernel's files; any other file (a
    // test's fixture, replaced between reads) is opened afresh each time.
    class KernelFile {
    public:
        explicit KernelFile(QByteArray path = {}) : m_path(std::move(path)) {}
        ~KernelFile() { close(); }
        KernelFile(KernelFile&& other) noexcept;
        KernelFile& operator=(KernelFile&& other) noexcept;
        KernelFile(const KernelFile&) = delete;
        KernelFile& operator=(const KernelFile&) = delete;

        // Up to `limit` bytes into `into`; how many, or -1 when unreadable.
        qsizetype read(char* into, qsizetype limit);
        bool isKept() const { return m_fd >= 0; }

    private:
        void close();
        QByteArray m_path;
        int m_fd = -1;
    };

private:
    struct Interface {
        KernelFile received;
        KernelFile sent;
    };
    // Lists the physical interfaces again; false when the folder can't be read.
    bool listInterfaces();
    // The kernel reported a link change since the last call.
    bool linksChanged();
    // Both counters of every listed interface; false when one can't be read.
    bool sumCounters(quint64& received, quint64& sent);

    QString m_root;
    QByteArray m_netPath;
    KernelFile m_stat;
    KernelFile m_meminfo;
    std::vector<Interface> m_interfaces;
    bool m_interfacesListed = false;
    // The listing can be kept between samples: the folder is the kernel's
    // and the link-change socket is open.
    bool m_listingKept = false;
    int m_linkEvents = -1;
    int m_interfaceListings = 0;
    // One buffer for every read: the largest file read is /proc/meminfo.
    std::vector<char> m_buffer;
    std::function<qint64()> m_clock;
    std::optional<CPUTicks> m_previousCPUTicks;
    std::optional<NetworkSample> m_previousNetworkSample;
};
