#pragma once
#include <functional>

class QObject;

namespace os {

// Work that waits until the first window has been drawn. The shell holds it
// while it builds that window (child processes, a second display connection
// and the like would only slow the window down) and releases it once the
// window is up. GUI thread only.
class StartupHold {
public:
    static void hold();
    // Runs, in the order asked, the work whose context still exists.
    static void release();
    static bool isHeld();

    // Runs `work` at once when nothing is held; else on release, unless
    // `context` is gone by then.
    static void runWhenReleased(QObject* context, std::function<void()> work);
};

} // namespace os
