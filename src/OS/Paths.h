#pragma once
#include <QString>

#include <optional>

namespace os {

// Where Corvane keeps its files on this system. Every folder follows the XDG
// variables at the moment of the call, so a test can point them elsewhere.
class Paths {
public:
    static QString home();
    static QString configHome();        // $XDG_CONFIG_HOME or ~/.config
    static QString dataHome();          // $XDG_DATA_HOME or ~/.local/share
    static QString stateHome();         // $XDG_STATE_HOME or ~/.local/state
    static QString cacheHome();         // $XDG_CACHE_HOME or ~/.cache

    static QString applicationSupport(); // dataHome/Corvane
    static QString logs();               // stateHome/Corvane
    static QString caches();             // cacheHome
    static QString downloads();          // the user's Downloads folder
    static QString documents();          // the user's Documents folder
    static QString toolsFolder();        // applicationSupport/bin
    static QString defaultsFolder();     // configHome/Corvane

    // A private folder (mode 0700) for temporary and lock files; created on use.
    static QString temporary();
    // The folder for this session's runtime files; it follows XDG_RUNTIME_DIR.
    static QString runtime();
    // The folder for locks that every process of this user must meet at (the
    // window, the command line, scheduled runs from cron, ssh or systemd):
    // found from the user id alone, never from session variables.
    // /run/user/<uid>/corvane where the system made /run/user/<uid> for us,
    // else /tmp/corvane-<uid>; both only when lstat shows they are ours.
    static QString locks();
    // The locks folder a test build was pointed at; nothing otherwise, and
    // always nothing in a normal build. Scripts that find the folder
    // themselves at run time are given this one instead.
    static std::optional<QString> locksForTests();

    static QString installedExecutable(); // <prefix>/bin/corvane
    // The installed program that schedules and the login item should start:
    // the running program when it is an installed copy, else the copy in the
    // build's prefix, else none. A copy is installed when it sits in a usual
    // program folder or beside its own desktop entry (<prefix>/bin/corvane
    // with <prefix>/share/applications/<id>.desktop); a copy run from a build
    // folder is never named.
    static std::optional<QString> installedProgram();
    static std::optional<QString> installedProgram(const QString& running, const QString& home,
                                                   const QString& installed);
    static QString bundledToolsFolder();  // <prefix>/lib/corvane/bin

    // Creates the folder (and its parents) when missing; true when it exists afterwards.
    static bool ensureFolder(const QString& path);
};

} // namespace os
