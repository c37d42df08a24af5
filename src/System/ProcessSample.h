#pragma once
#include <QString>
#include <QtGlobal>

#include <vector>

// One process at the moment of sampling.
struct ProcessSample {
    qint32 pid = 0;
    quint32 uid = 0;
    QString name;          // the executable's base name (may contain spaces)
    double cpuPercent = 0; // percent of one processor since the previous sample; may exceed 100
    qint64 memoryBytes = 0; // resident size
    // Clock ticks after boot at which the process started: with the pid it
    // names one process, so a recycled pid is never mistaken for it.
    quint64 startTicks = 0;
    // A shell started for a login (its argv[0] begins with "-").
    bool loginShell = false;

    bool operator==(const ProcessSample&) const = default;

    // Keeps the ordinary processes of one user, in order: not another user's,
    // not this application (`excludingPid`), no desktop-session or system
    // daemon.
    static std::vector<ProcessSample> userProcesses(const std::vector<ProcessSample>& samples, quint32 uid,
                                                    qint32 excludingPid);
    // The protected names (exact) and name prefixes (any letter case).
    static bool isProtected(const ProcessSample& sample);
};
