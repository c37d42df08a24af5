#pragma once
#include "TempHome.h"

#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// Small helpers shared by the tool tests.
namespace ToolFixtures {

inline QString writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    if (executable)
        ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A real program of this machine (a copy of /bin/true) at `path`.
inline QString copyProgram(const QString& path, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::copy(QStringLiteral("/bin/true"), path);
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
    return path;
}

// A temporary HOME with no shipped tools folder; isolate() also keeps the
// machine's own programs out of every search. Restores all on destruction.
class ToolSandbox {
public:
    ToolSandbox() : m_savedPath(qgetenv("PATH"))
    {
        ManagedToolPaths::setBundledBinFolderOverride(home.path() + QStringLiteral("/no-bundle"));
    }
    ~ToolSandbox()
    {
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        ManagedToolPaths::setBundledBinFolderOverride(std::nullopt);
        qputenv("PATH", m_savedPath);
    }
    ToolSandbox(const ToolSandbox&) = delete;
    ToolSandbox& operator=(const ToolSandbox&) = delete;

    // Only `folders` are searched, and `which` finds nothing.
    void isolate(const QStringList& folders)
    {
        YTDLPToolLocator::setFixedFoldersOverride(folders);
        qputenv("PATH", QFile::encodeName(home.file(QStringLiteral("empty-path"))));
    }

    TempHome home;

private:
    QByteArray m_savedPath;
};

} // namespace ToolFixtures
