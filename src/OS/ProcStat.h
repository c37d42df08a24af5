#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace os {

// The fields Corvane reads from a process's /proc/<pid>/stat line
// ("pid (comm) state ppid …"): what the process monitor samples and what
// tells a process from a later one that got the same pid.
struct ProcStat {
    QString comm;
    quint64 flags = 0;      // field 9 (0 when unreadable)
    quint64 cpuTicks = 0;   // utime + stime, fields 14 and 15
    quint64 startTicks = 0; // field 22, clock ticks after boot

    // Nothing when the name's brackets, a field up to 22 or one of the time
    // fields is missing. The name may hold spaces and brackets, so the
    // fields are counted from the last ")".
    static std::optional<ProcStat> parse(const QByteArray& text);
};

} // namespace os
