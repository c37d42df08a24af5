/*
 * Finds a tool's executable by name: the managed copy first, then the fixed folders in order, then
 * PATH, with the first hit winning. On failure locate() returns a ToolError with the places it
 * tried, and message() turns that into text with a suggested fix.
 */
#include "Tools/YTDLPToolLocator.h"

#include "Tools/ManagedTool.h"

#include "OS/Paths.h"
#include "Tools/ManagedToolPaths.h"

#include <QStandardPaths>

namespace YTDLPToolLocator {
namespace {
const QString kWhich = QStringLiteral("/usr/bin/which");

// Unset means the built-in folders apply; a set but empty list means no fixed folder is searched.
// The value is shared by the whole process and has no lock.
std::optional<QStringList>& foldersOverride()
{
    static std::optional<QStringList> folders;
    return folders;
}
} // namespace

QString ToolError::message() const
{
    QStringList lines;
    // The empty strings become blank lines once the list is joined.
    lines << QStringLiteral("Missing dependency: ") + name + QLatin1Char('.') << QString()
          << QStringLiteral("Searched:");
    for (const QString& entry : searched)
        lines << QStringLiteral("• ") + entry;
    lines << QString();
    if (const auto package = packageName(name)) {
        lines << QStringLiteral("Fix: Install via the package manager (sudo apt install %1) and restart the app. "
                                "If running a sandboxed build, ensure the tool is in a standard location like /usr/bin.")
                     .arg(*package);
    } else {
        // No Debian package provides it: the app's tool setup says how to get it.
        lines << QStringLiteral("Fix: Open Set Up Tools in Corvane to see how to get %1 "
                                "(build whisper.cpp), then restart the app.")
                     .arg(name);
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList fixedFolders()
{
    // An override replaces the built-in list, it does not add to it.
    if (foldersOverride())
        return *foldersOverride();
    const QString home = os::Paths::home();
    return {home + QStringLiteral("/bin"), home + QStringLiteral("/.local/bin"), QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/bin")};
}

void setFixedFoldersOverride(std::optional<QStringList> folders)
{
    foldersOverride() = std::move(folders);
}

std::expected<QString, ToolError> locate(const QString& name)
{
    if (const auto managed = ManagedToolPaths::managedToolURL(name))
        return *managed;

    QStringList searched;
    for (const QString& folder : fixedFolders()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        // Noted before the check, so an error lists each folder that was tried.
        searched << candidate;
        if (ManagedToolPaths::isExecutableFile(candidate))
            return candidate;
    }
    // Worded as a command for the reader of the error; which() below starts no process.
    searched << kWhich + QLatin1Char(' ') + name;
    if (const auto found = which(name))
        return *found;
    return std::unexpected(ToolError{ToolError::Kind::notFound, name, searched});
}

std::optional<QString> which(const QString& name)
{
    // What `which` does, without a child process: the first executable of
    // that name along PATH.
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

std::optional<QString> packageName(const QString& toolName)
{
    if (const auto tool = ManagedTool::withID(toolName))
        return tool->debianPackage;
    // A name that is no managed tool is taken to be its own package name, so "foo" suggests
    // installing "foo".
    return toolName;
}

} // namespace YTDLPToolLocator
