#pragma once
#include "System/ProcessSample.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

// Samples every process from /proc (no child process): the name is the
// executable's base name (not the kernel's 15-character one), memory its
// resident size, processor use the ticks it ran since the previous sample.
// `root` replaces "/" so tests can use fixture trees. Safe to call from any
// thread; calls are serialised.
class ProcessSampler {
public:
    explicit ProcessSampler(QString root = QStringLiteral("/"));

    // Milliseconds of a steady clock; tests replace it.
    void setClock(std::function<qint64()> clock);
    // How long sample() waits for a baseline when it has none that is fresh.
    void setBaselineDelay(int msecs) { m_baselineDelay = msecs; }

    // One read compared with the previous one (processor use 0 without it).
    std::vector<ProcessSample> read();
    // A read whose processor figures are measured over at least the baseline
    // delay: without a previous read of the last few seconds it reads once,
    // waits, and reads again. Blocks: never on the GUI thread.
    std::vector<ProcessSample> sample();

    // Processor ticks per second of the kernel's accounting.
    static qint64 ticksPerSecond();

private:
    struct Ticks {
        quint64 startTicks = 0;
        quint64 cpuTicks = 0;
    };
    std::vector<ProcessSample> readLocked();

    QString m_root;
    std::function<qint64()> m_clock;
    int m_baselineDelay = 400;
    std::mutex m_mutex;
    QHash<qint32, Ticks> m_previous;
    qint64 m_previousMsecs = -1;
};
