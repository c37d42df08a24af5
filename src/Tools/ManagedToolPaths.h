#pragma once
#include <QString>

#include <optional>

// Where the application keeps the tools it installs itself, and where a copy
// shipped with the installed application would be. Nothing here caches a
// result or creates a folder.
namespace ManagedToolPaths {

// $XDG_DATA_HOME/Corvane/bin, whether or not it exists.
QString appBinFolder();
// <prefix>/lib/corvane/bin when that folder exists, else nothing.
std::optional<QString> bundledBinFolder();
// An executable copy of `name` in the application tools folder, else in the
// shipped tools folder, else nothing.
std::optional<QString> managedToolURL(const QString& name);

// True when `path` is a file (not a folder) that this user may execute.
bool isExecutableFile(const QString& path);

// Tests put the shipped tools folder somewhere they can write; nothing
// restores the default.
void setBundledBinFolderOverride(std::optional<QString> folder);

} // namespace ManagedToolPaths
