#pragma once
#include <QString>
#include <QStringList>

#include <functional>

// Windows on the real X server the test command starts, found with xdotool.
namespace DisplayWindows {

// Runs a program to its end (10 s at most) and gives its trimmed output.
QString run(const QString& program, const QStringList& args);

// The id of the first visible window whose name matches `pattern`, or empty.
// xdotool stops with an X error (BadWindow) when a window it is looking at
// goes away during the search, as other tests' windows do on the shared
// display; such a search says nothing either way, so it is asked again.
QString find(const QString& pattern);

// Presses `key` in the window whose name matches `pattern` until `done()`
// holds, for `timeoutMs` at most; false if it never did. A window that is
// mapped may not take keys yet on a loaded machine, so a press that changed
// nothing is made again, but only while that window is there.
bool pressUntil(const QString& pattern, const QString& key, const std::function<bool()>& done, int timeoutMs = 60000);

} // namespace DisplayWindows
