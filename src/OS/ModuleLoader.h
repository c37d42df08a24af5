#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <expected>

namespace os {

// Opens the program's own modules: the parts that link large libraries (text
// recognition, HEIC, QR codes, PDF editing) are built as separate shared
// objects and opened the first time a page needs them, so starting the window
// does not load those libraries.
//
// A module "name" is the file libcorvane-<name>.so. It exports one function,
// named by the table type, that returns a table of entry points; the table's
// first member is its version, so a module from another build is refused
// rather than called. Modules are never closed. Safe on any thread.
class ModuleLoader {
public:
    // The table of `Table`'s module, or a sentence for the user saying why it
    // is missing (the sentence names `feature`, e.g. "Text recognition").
    template <class Table>
    static std::expected<const Table*, QString> table()
    {
        auto found = entryTable(QString::fromLatin1(Table::moduleName), Table::entryName, QString::fromUtf8(Table::feature));
        if (!found)
            return std::unexpected(found.error());
        const auto* table = static_cast<const Table*>(*found);
        if (table->version != Table::currentVersion)
            return std::unexpected(outdatedSentence(QString::fromUtf8(Table::feature),
                                                    QString::fromLatin1(Table::moduleName)));
        return table;
    }

    // The table, or null when the module is missing or outdated; the sentence
    // goes to the log once per module, for callers that tell the user the
    // outcome in their own words.
    template <class Table>
    static const Table* tableOrNull()
    {
        auto found = table<Table>();
        if (found)
            return *found;
        static std::atomic_bool told{false};
        if (!told.exchange(true))
            logMissing(found.error());
        return nullptr;
    }

    // Where modules are looked for, first match wins: <program folder>/../lib/corvane
    // (an installed copy), then the build's module folder when the running
    // program lies in that build.
    static QStringList searchFolders();
    // Tests point the look-up elsewhere; an empty list restores the usual folders.
    // Modules already open stay open.
    static void setSearchFoldersForTesting(const QStringList& folders);
    // The file name of a module.
    static QString fileName(const QString& name);

private:
    static std::expected<const void*, QString> entryTable(const QString& name, const char* entry,
                                                          const QString& feature);
    static QString outdatedSentence(const QString& feature, const QString& name);
    static void logMissing(const QString& sentence);
};

} // namespace os
