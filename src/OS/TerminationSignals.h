#pragma once
#include <functional>

namespace os {

// Logout, shutdown and Ctrl+C send SIGTERM, SIGHUP or SIGINT. By default
// they end the process at once, which orphans children in their own process
// groups and leaves their working files behind. After this call each of them
// runs `handler` on the main thread instead (by default
// QCoreApplication::exit(0), which no window can refuse, so the aboutToQuit handlers stop children and tidy
// up). Call once, on the main thread, after the application object exists.
void handleTerminationSignals(std::function<void()> handler = {});

} // namespace os
