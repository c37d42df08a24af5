/*
 * Ties a pidfd to a process known by pid and start time, then sends signals through that
 * descriptor. open() takes the descriptor before startTicksOf() reads the stat file through
 * ProcStat, and gives up when the times differ. Each descriptor has one owner: a move passes it on
 * and leaves -1 behind, which sendSignal() and the destructor check for.
 */
#include "OS/ProcessHandle.h"

#include "OS/ProcStat.h"

#include <QFile>

#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace os {

std::optional<quint64> ProcessHandle::startTicksOf(qint32 pid, const QString& procRoot)
{
    QFile f(QStringLiteral("%1/%2/stat").arg(procRoot).arg(pid));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const auto stat = ProcStat::parse(f.read(4096));
    return stat ? std::optional<quint64>(stat->startTicks) : std::nullopt;
}

std::optional<ProcessHandle> ProcessHandle::open(qint32 pid, quint64 startTicks, const QString& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
    if (fd < 0)
        return std::nullopt;
    // Owns fd from here on, so the early return below closes it too.
    ProcessHandle handle(fd, pid);
    // The handle is taken first: if the pid still shows the expected start
    // time now, it held that same process when the handle was opened.
    const auto current = startTicksOf(pid, procRoot);
    if (!current || *current != startTicks)
        return std::nullopt;
    return handle;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : m_fd(other.m_fd), m_pid(other.m_pid)
{
    other.m_fd = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    // Without this check, assigning a handle to itself would close the descriptor it keeps.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_pid = other.m_pid;
        other.m_fd = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessHandle::sendSignal(int signal) const
{
    if (m_fd < 0)
        return false;
    // With a null siginfo the kernel fills in the same values as for kill().
    return ::syscall(SYS_pidfd_send_signal, m_fd, signal, nullptr, 0u) == 0;
}

bool ProcessHandle::terminate() const
{
    return sendSignal(SIGTERM);
}

bool ProcessHandle::kill() const
{
    return sendSignal(SIGKILL);
}

} // namespace os
