/*
 * Turns a mix of file and folder paths into one flat list of files, and puts names in reading
 * order. The walk keeps the order of the given paths and sorts only within each folder; duplicates
 * pass through. A cancelled walk returns what it had gathered so far, so the caller has to look at
 * its own flag before using the result.
 */
#include "FileTools/DroppedPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <QLocale>

#include <unicode/coll.h>

#include <algorithm>
#include <memory>

void DroppedPaths::sortByName(QStringList& names)
{
    // ICU's collation of the user's locale, digit runs read as numbers and
    // letter case set aside; code units break the remaining ties.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(QLocale::system().name().toUtf8().constData()), status));
    // If the locale gives no collator, the root collation steps in; without that too, the
    // comparison below goes by code units alone.
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (collator) {
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength tells accents apart but not case: "a" and "A" tie here, and the code
        // units then put "A" first.
        collator->setStrength(icu::Collator::SECONDARY);
    }
    const auto order = [&collator](const QString& a, const QString& b) {
        if (collator) {
            UErrorCode error = U_ZERO_ERROR;
            const UCollationResult r =
                collator->compare(reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                  reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()), error);
            if (U_SUCCESS(error) && r != UCOL_EQUAL)
                return r == UCOL_LESS;
        }
        return a < b;
    };
    std::stable_sort(names.begin(), names.end(), order);
}

DroppedPaths::Expanded DroppedPaths::expand(const QStringList& paths, bool keepMissing,
                                            const std::function<void(qsizetype)>& found,
                                            const std::atomic_bool* cancel)
{
    Expanded result;
    QElapsedTimer clock;
    clock.start();
    const auto tell = [&] {
        // At most one call per 100 ms, so a short walk reports only through the final call after
        // the loop.
        if (found && clock.elapsed() >= 100) {
            clock.restart();
            found(result.files.size());
        }
    };
    for (const QString& path : paths) {
        if (cancel && cancel->load())
            break;
        const QFileInfo info(path); // follows links: a link to a folder is a folder
        if (!info.exists()) {
            if (keepMissing)
                result.files << path;
            continue;
        }
        if (!info.isDir()) {
            result.files << path;
            tell();
            continue;
        }
        result.folders << path;
        const QDir folder(path);
        QStringList names;
        // System lets links with a missing target through; such an entry is no folder, so it is
        // kept as a file.
        for (const QFileInfo& entry :
             folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted)) {
            if (cancel && cancel->load())
                break;
            if (entry.exists() && entry.isDir())
                continue;
            names << entry.fileName();
        }
        sortByName(names);
        for (const QString& name : std::as_const(names)) {
            result.files << folder.filePath(name);
            tell();
        }
    }
    if (found)
        found(result.files.size());
    return result;
}
