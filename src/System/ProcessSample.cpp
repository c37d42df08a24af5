/*
 * Decides which processes are offered as a user's ordinary ones. A sample is protected when it is
 * a login shell, when its name is in a fixed set, or when its name begins with one of a few
 * prefixes. userProcesses applies that test together with the uid and pid checks. The two tables
 * are built on first use and then shared, unchanged, by later calls.
 */
#include "System/ProcessSample.h"

#include <QSet>
#include <QStringList>

namespace {

// Matched whole and by exact case: "Dock" is protected by this set, "dock" is not. A new entry
// must be spelled as the sample's name is.
const QSet<QString>& protectedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char* name :
             {"loginwindow", "Dock", "Finder", "SystemUIServer", "WindowManager", "ControlCenter",
              "NotificationCenter", "Spotlight", "WallpaperAgent", "TextInputMenuAgent", "TextInputSwitcher",
              "UserEventAgent", "universalaccessd", "talagent", "sharingd", "bird", "cloudd", "secd", "tccd",
              "trustd", "lsd", "cfprefsd", "distnoted", "usernoted", "useractivityd", "suggestd", "assistantd",
              "siriactionsd", "corespotlightd", "fseventsd", "apsd", "rapportd", "remindd", "contactsd",
              "calaccessd", "accountsd", "dataaccessd", "imagent", "identityservicesd", "callservicesd",
              "mediaremoted", "rcd", "coreduetd", "dasd", "runningboardd", "backgroundtaskmanagementd", "pboard",
              "coreservicesuiagent", "SafariNotificationAgent",
              // The Linux desktop session: ending one of these ends the session or its sound.
              "systemd", "(sd-pam)", "dbus-daemon", "dbus-broker", "dbus-broker-launch", "pipewire",
              "pipewire-pulse", "wireplumber", "Xorg", "Xwayland", "gpg-agent",
              // Shells, compositors and session managers: quitting one ends the
              // desktop (on Wayland the compositor is the display itself).
              "gnome-shell", "plasmashell", "ksmserver", "kded5", "kded6", "kglobalaccel", "kglobalacceld",
              "xfce4-session", "xfwm4", "xfce4-panel", "xfdesktop", "xfsettingsd", "mutter", "muffin", "marco",
              "cinnamon", "cinnamon-session", "mate-session", "mate-panel", "lxsession", "lxqt-session", "lxpanel",
              "openbox", "weston", "sway", "Hyprland", "labwc", "wayfire", "gnome-keyring-daemon"})
            set.insert(QString::fromUtf8(name));
        return set;
    }();
    return names;
}

// For names that vary in their ending or may arrive shortened. A short prefix reaches far: "mds"
// covers every name that begins with those letters. "gnome-shell-" ends in a hyphen and so leaves
// out plain "gnome-shell", which the exact set holds.
const QStringList& protectedPrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("com.apple."), QStringLiteral("mdworker"), QStringLiteral("mds"),
        QStringLiteral("diagnostics_agent"), QStringLiteral("ReportCrash"),
        // gvfsd, gvfsd-fuse, …; at-spi-bus-launcher, at-spi2-registryd; the desktop portals.
        QStringLiteral("gvfsd"), QStringLiteral("at-spi"), QStringLiteral("xdg-desktop-portal"),
        // kwin_x11, kwin_wayland; gnome-session-binary (the kernel shortens it
        // to gnome-session-b); gsd-power, gsd-xsettings, …; startplasma-*.
        QStringLiteral("kwin_"), QStringLiteral("gnome-session"), QStringLiteral("gsd-"),
        QStringLiteral("startplasma"), QStringLiteral("plasma_session"), QStringLiteral("gnome-shell-")};
    return prefixes;
}

} // namespace

bool ProcessSample::isProtected(const ProcessSample& sample)
{
    // A login shell is protected whatever its name; the same shell started without the leading "-"
    // is judged by name alone.
    if (sample.loginShell || protectedNames().contains(sample.name))
        return true;
    for (const QString& prefix : protectedPrefixes()) {
        // Letter case is ignored here, unlike in the set: "KWIN_x11" matches "kwin_", while "kwin"
        // without the underscore does not.
        if (sample.name.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::vector<ProcessSample> ProcessSample::userProcesses(const std::vector<ProcessSample>& samples, quint32 uid,
                                                        qint32 excludingPid)
{
    std::vector<ProcessSample> kept;
    for (const ProcessSample& s : samples) {
        // All three conditions must hold. The uid is compared for equality, so even root's
        // processes are left out when another user is asked for.
        if (s.uid == uid && s.pid != excludingPid && !isProtected(s))
            kept.push_back(s);
    }
    return kept;
}
