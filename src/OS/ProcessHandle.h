#pragma once
#include <QString>
#include <QtGlobal>

#include <optional>

namespace os {

// A handle on one running process (a pidfd), taken only when the process
// under the pid is still the one that started at `startTicks`. Signals sent
// through it reach that process or nobody: once it has ended, a new process
// that got the same pid is never hit.
class ProcessHandle {
public:
    // Nothing when the pid is gone, belongs to a process that started at
    // another time, or cannot be opened. `procRoot` is where /proc lies.
    static std::optional<ProcessHandle> open(qint32 pid, quint64 startTicks,
                                             const QString& procRoot = QStringLiteral("/proc"));
    // The start time column of /proc/<pid>/stat, nothing when unreadable.
    static std::optional<quint64> startTicksOf(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    qint32 pid() const { return m_pid; }
    // False when the process has already ended or refused (no right to signal it).
    bool sendSignal(int signal) const;
    bool terminate() const; // SIGTERM
    bool kill() const;      // SIGKILL

private:
    ProcessHandle(int fd, qint32 pid) : m_fd(fd), m_pid(pid) {}
    int m_fd = -1;
    qint32 m_pid = 0;
};

} // namespace os
