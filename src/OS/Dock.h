#pragma once

namespace os {

// There is no Dock here. "Show in Dock" on keeps Corvane an ordinary
// windowed application: closing its last window ends it (through the quit
// guard). Off, Corvane lives in its tray icon: closing the window leaves it
// running there. Without a tray icon nothing would bring a hidden window
// back, so the window's close then ends the application too.
class Dock {
public:
    static bool keepsRunningWhenWindowCloses(bool showInDock, bool trayIconShown)
    {
        return !showInDock && trayIconShown;
    }
};

} // namespace os
