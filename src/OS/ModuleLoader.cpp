/*
 * Finds, opens and remembers the program's optional shared libraries, handing out the function
 * table each one exports. A request looks in the registry first, then takes the first search
 * folder that has the file, opens it and calls its entry function. Failures come back as a
 * sentence ready to show the user. One mutex covers the remembered tables and the test folders,
 * and it is held through the whole opening.
 */
#include "OS/ModuleLoader.h"

#include "ModuleFolders.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <dlfcn.h>

#include <mutex>

namespace {

struct ModuleRegistry {
    std::mutex mutex;
    // Tables of modules opened so far; a failure is not kept, so a module
    // installed later is found on the next try.
    QHash<QString, const void*> tables;
    QStringList testFolders;
};

// A local static is built on first use and safely across threads, so modules can be requested even
// while other statics are being set up.
ModuleRegistry& moduleRegistry()
{
    static ModuleRegistry registry;
    return registry;
}

QString runningProgramFolder()
{
    // Read from the kernel: this works before (and without) an application object.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QStringList usualModuleFolders()
{
    const QString programFolder = runningProgramFolder();
    QStringList folders;
    folders << QDir::cleanPath(programFolder + u'/' + QString::fromUtf8(build::moduleFolderFromProgram));
    const QString buildRoot = QDir::cleanPath(QString::fromUtf8(build::buildTree));
    // The build's module folder counts only for a program run from the build tree. The added slash
    // keeps a sibling out: with a root of /w/build, /w/build2/bin does not match.
    if (programFolder == buildRoot || programFolder.startsWith(buildRoot + u'/'))
        folders << QDir::cleanPath(QString::fromUtf8(build::buildModuleFolder));
    return folders;
}

// The caller holds the registry's lock.
QStringList foldersOf(const ModuleRegistry& registry)
{
    return registry.testFolders.isEmpty() ? usualModuleFolders() : registry.testFolders;
}

} // namespace

namespace os {

QString ModuleLoader::fileName(const QString& name)
{
    return QStringLiteral("libcorvane-%1.so").arg(name);
}

QStringList ModuleLoader::searchFolders()
{
    ModuleRegistry& registry = moduleRegistry();
    std::lock_guard lock(registry.mutex);
    return foldersOf(registry);
}

// An empty list brings the usual folders back. Remembered tables are dropped so that the next
// request searches again, but libraries already opened stay open and tables handed out earlier
// remain usable.
void ModuleLoader::setSearchFoldersForTesting(const QStringList& folders)
{
    ModuleRegistry& registry = moduleRegistry();
    std::lock_guard lock(registry.mutex);
    registry.testFolders = folders;
    registry.tables.clear();
}

QString ModuleLoader::outdatedSentence(const QString& feature, const QString& name)
{
    return QStringLiteral("%1 isn\u2019t available: its part of Corvane, \u201c%2\u201d, belongs to another version. "
                          "Reinstalling Corvane puts the right one in place.")
        .arg(feature, fileName(name));
}

std::expected<const void*, QString> ModuleLoader::entryTable(const QString& name, const char* entry,
                                                             const QString& feature)
{
    ModuleRegistry& registry = moduleRegistry();
    // One opening at a time: two threads asking for the same module get one table.
    std::lock_guard lock(registry.mutex);
    // Null can stand for "not opened yet" because a null table is never stored. The lookup goes by
    // name alone, so a name must always be asked for with the same entry.
    if (const void* known = registry.tables.value(name))
        return known;
    // searchFolders() would lock the same mutex again and deadlock here, hence the helper that
    // expects the lock to be held.
    const QStringList folders = foldersOf(registry);

    const QString file = fileName(name);
    QString path;
    for (const QString& folder : folders) {
        // The first match decides: if that file then fails to open, later folders are not tried.
        if (QFileInfo(folder + u'/' + file).isFile()) {
            path = folder + u'/' + file;
            break;
        }
    }
    if (path.isEmpty())
        return std::unexpected(QStringLiteral("%1 isn\u2019t available: its part of Corvane, \u201c%2\u201d, "
                                              "wasn\u2019t found. Reinstalling Corvane puts it back.")
                                   .arg(feature, file));

    // Local symbols: the module's libraries never stand in for another's.
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror describes the latest failure and clears it, so it is read once, before any other
        // dl call.
        const char* why = ::dlerror();
        return std::unexpected(QStringLiteral("%1 isn\u2019t available: its part of Corvane, \u201c%2\u201d, "
                                              "couldn\u2019t be opened (%3). Reinstalling Corvane and the "
                                              "libraries it needs puts it back.")
                                   .arg(feature, file, why ? QString::fromLocal8Bit(why) : QStringLiteral("no reason given")));
    }
    using Entry = const void* (*)();
    auto function = reinterpret_cast<Entry>(::dlsym(handle, entry));
    const void* table = function ? function() : nullptr;
    // A missing entry symbol and an entry function that returns null are treated alike, as a
    // module from another version.
    if (!table) {
        ::dlclose(handle);
        return std::unexpected(outdatedSentence(feature, name));
    }
    // On success the handle is left open on purpose: closing it could unmap the code the table
    // points to.
    registry.tables.insert(name, table);
    return table;
}

void ModuleLoader::logMissing(const QString& sentence)
{
    // Without noquote, the sentence would be logged in quotation marks with its special characters
    // escaped.
    qWarning().noquote() << sentence;
}

} // namespace os
