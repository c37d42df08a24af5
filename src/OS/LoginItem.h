#pragma once
#include <QString>

#include <optional>

namespace os {

// Starting Corvane when the user logs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/org.corvane.Corvane.desktop. The file is the
// truth; nothing about it is kept in the settings.
class LoginItem {
public:
    static QString desktopFilePath();
    // True when the autostart entry exists and is not switched off in it.
    static bool isEnabled();

    // Writes or removes the entry. Nothing on success; on failure the text
    // for the user ("Couldn't enable launch at login: …").
    static std::optional<QString> setLaunchAtLogin(bool enable);

    // The entry's text for starting `executable`.
    static QByteArray desktopEntry(const QString& executable);
    // The program the entry starts: the installed program when there is
    // one, else this running executable.
    static QString executablePath();
    // True when `executable` is an installed copy rather than a build.
    static bool isInstalledCopy(const QString& executable);
    // One sentence for the user saying which program starts at login.
    static QString programDescription();
};

} // namespace os
