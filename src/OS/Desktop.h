#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

namespace os {

// Showing files and opening links through the desktop.
class Desktop {
public:
    // Shows the file selected in the file manager (org.freedesktop.FileManager1
    // over the session bus); where no file manager answers, opens its folder.
    // Returns at once.
    static void reveal(const QString& path);
    // Several files selected together in one file manager window.
    static void reveal(const QStringList& paths);
    // Opens a link or file with the desktop's default handler.
    static bool open(const QUrl& url);
};

} // namespace os
