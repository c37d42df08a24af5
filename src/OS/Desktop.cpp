/*
 * Shows files in the file manager over D-Bus and marks X11 windows with their desktop entry. A
 * reveal asks the file manager service first; without a session bus, or on an error reply, it
 * opens the folder of the first path instead. If that fails too, a sentence goes to the registered
 * reporter or, without one, to the log. The reporter lives in a function's static variable shared
 * by the setter and the fallback. Window marking is separate and uses Qt's own connection to the X
 * server.
 */
#include "OS/Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {

std::function<void(const QString&)>& revealFailureReporter()
{
    static std::function<void(const QString&)> reporter;
    return reporter;
}

// The last way to show a file: its folder, with the desktop's handler. Where
// there is none (no file manager, no xdg-open) Qt only logs a warning, so the
// user is told here.
void openFolderOrTell(const QStringList& paths)
{
    // Needs at least one path; reveal returns early on an empty list.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());
    if (QDesktopServices::openUrl(folder))
        return;
    const QString sentence = Desktop::revealFailureSentence(paths);
    if (const auto& report = revealFailureReporter())
        report(sentence);
    else
        qWarning("%s", qPrintable(sentence));
}

} // namespace

void Desktop::setRevealFailureReporter(std::function<void(const QString&)> reporter)
{
    revealFailureReporter() = std::move(reporter);
}

QString Desktop::revealFailureSentence(const QStringList& paths)
{
    const QFileInfo first(paths.value(0));
    // Three paths starting with /tmp/a.png give “a.png” and 2 more.
    const QString what = paths.size() > 1
                             ? QStringLiteral("“%1” and %2 more").arg(first.fileName()).arg(paths.size() - 1)
                             : QStringLiteral("“%1”").arg(first.fileName());
    return QStringLiteral("No file manager is set up on this desktop, so %1 can't be shown. It is in the folder "
                          "“%2”.")
        .arg(what, first.absolutePath());
}

void Desktop::reveal(const QString& path)
{
    reveal(QStringList{path});
}

void Desktop::reveal(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOrTell(paths);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    // Made absolute first, because the service does not share this process's working folder.
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    call << uris << QString();
    // Asked without waiting: starting a file manager may take a moment.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // The list is captured by value, as the reply comes after reveal has returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [paths](QDBusPendingCallWatcher* w) {
        if (w->isError())
            openFolderOrTell(paths);
        w->deleteLater();
    });
}

bool Desktop::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

void Desktop::nameDesktopEntry(WId window, const QString& desktopEntry)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Null when Qt runs on another platform such as Wayland, where the call then does nothing.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window || desktopEntry.isEmpty())
        return;
    const QByteArray value = desktopEntry.toUtf8();
    static constexpr std::array<const char*, 3> names{"UTF8_STRING", "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"};
    // Asked together: one round trip to the server.
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, names.size()> atoms{};
    // Replies are collected only after all requests are out; each is allocated by xcb and freed
    // here, and a missing one counts as no atom.
    for (size_t i = 0; i < names.size(); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    if (atoms[0] == XCB_ATOM_NONE)
        return;
    // Starts at 1, since entry 0 is the type of the value and not a property; format 8 makes the
    // length a count of bytes.
    for (size_t i = 1; i < names.size(); ++i) {
        if (atoms[i] != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window), atoms[i], atoms[0], 8,
                                uint32_t(value.size()), value.constData());
    }
    // Requests may sit in xcb's buffer until flushed.
    xcb_flush(connection);
}

} // namespace os
