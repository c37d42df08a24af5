#include "OS/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace os {

namespace {

// The write end of the pipe the handler wakes the main thread through.
int terminationPipeWrite = -1;

void noteTerminationSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    // Only write() here: it is async-signal-safe. A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(terminationPipeWrite, &byte, 1);
    errno = saved;
}

} // namespace

void handleTerminationSignals(std::function<void()> handler)
{
    if (terminationPipeWrite >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    terminationPipeWrite = fds[1];
    // Not quit(): in Qt 6 it first asks every window to close, and a window
    // that refuses (a sheet that must be answered) would cancel it.
    if (!handler)
        handler = [] { QCoreApplication::exit(0); };
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0], handler] {
        char buffer[64];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        handler();
    });
    for (const int signal : std::array{SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction action {};
        action.sa_handler = &noteTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace os
