#pragma once
#include "System/TelemetrySnapshot.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Reads the machine's counters for one snapshot and keeps what the next
// sample compares against. Processor load comes from /proc/stat, memory from
// /proc/meminfo (in use = MemTotal − MemAvailable), network throughput from
// the byte counters of the physical interfaces under /sys/class/net (those
// with a `device` link: no loopback, bridges, tunnels or other virtual ones).
// `root` replaces "/" so tests can use fixture files. Used by one thread at a time.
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

    // Milliseconds of a steady clock; tests replace it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    void readCPU(TelemetrySnapshot& snapshot);
    void readMemory(TelemetrySnapshot& snapshot);
    void readNetwork(TelemetrySnapshot& snapshot);

    const std::optional<CPUTicks>& previousCPUTicks() const { return m_previousCPUTicks; }
    const std::optional<NetworkSample>& previousNetworkSample() const { return m_previousNetworkSample; }

private:
    QString path(const QString& relative) const;

    QString m_root;
    // Made once: a sample runs every two seconds for the life of the window.
    QByteArray m_statPath;
    QByteArray m_meminfoPath;
    QByteArray m_netPath;
    std::function<qint64()> m_clock;
    std::optional<CPUTicks> m_previousCPUTicks;
    std::optional<NetworkSample> m_previousNetworkSample;
};
