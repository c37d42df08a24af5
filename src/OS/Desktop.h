#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGui/qwindowdefs.h>

#include <functional>

namespace os {

// Showing files and opening links through the desktop.
class Desktop {
public:
    // Shows the file selected in the file manager (org.freedesktop.FileManager1
    // over the session bus); where no file manager answers, opens its folder.
    // Where nothing can open a folder either, the failure reporter is told a
    // sentence naming the folder. Returns at once.
    static void reveal(const QString& path);
    // Several files selected together in one file manager window.
    static void reveal(const QStringList& paths);
    // Who tells the user that a reveal could not be done (the window sets
    // it); unset, the sentence is only logged. GUI thread.
    static void setRevealFailureReporter(std::function<void(const QString& sentence)> reporter);
    // The sentence that says these files could not be shown, and where they are.
    static QString revealFailureSentence(const QStringList& paths);
    // Opens a link or file with the desktop's default handler.
    static bool open(const QUrl& url);
    // Names the desktop entry (its file name without ".desktop") that a
    // top-level X11 window belongs to, in the properties docks and task bars
    // read to put the window under its launcher (GNOME's and KDE's); call it
    // before the window is shown. Wayland carries the application's desktop
    // file name by itself; elsewhere this does nothing.
    static void nameDesktopEntry(WId window, const QString& desktopEntry);
};

} // namespace os
