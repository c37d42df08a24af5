#pragma once
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// Finds an external program by name: the application's own tools folders,
// the usual user and system folders, then `which`. Used before every child
// process the application starts.
namespace YTDLPToolLocator {

struct ToolError {
    enum class Kind { notFound };
    Kind kind = Kind::notFound;
    QString name;
    // Every path (or command) tried, in the order tried.
    QStringList searched;

    QString message() const;
    bool operator==(const ToolError&) const = default;
};

// The path of an executable named `name`. Probes the file system only (no
// child process), so it is quick enough for any thread.
std::expected<QString, ToolError> locate(const QString& name);

// The folders searched after the application's own, in order:
// ~/bin, ~/.local/bin, /usr/local/bin, /usr/bin.
QStringList fixedFolders();
// Tests replace the fixed folders; nothing restores the default.
void setFixedFoldersOverride(std::optional<QStringList> folders);

// The first executable `name` along PATH, as `/usr/bin/which name` prints it.
std::optional<QString> which(const QString& name);

// The Debian package that provides `toolName`, for the "Fix:" advice; the
// name itself for a program the catalogue doesn't list, nothing for a managed
// tool no Debian package provides.
std::optional<QString> packageName(const QString& toolName);

} // namespace YTDLPToolLocator
