// A skip list's text and the rules read from it, matched against paths, and
// the chosen subfolders turned into the filter file rclone reads. Input: the
// list, then after a NUL the paths to match (and the subfolders), one a line.
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupScan.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    const qsizetype split = input.indexOf(QChar(0));
    const QString listText = split < 0 ? input : input.left(split);
    const QStringList paths = split < 0 ? QStringList() : input.mid(split + 1).split(QLatin1Char('\n'));

    const QStringList rules = BackupScan::rules(listText);
    for (const QString& rule : rules) {
        FUZZ_CHECK(!rule.isEmpty());
        FUZZ_CHECK(BackupScan::trimmedLine(rule) == rule);
    }
    for (const QString& path : paths) {
        if (const auto rule = BackupScan::firstMatchingRule(path, rules))
            FUZZ_CHECK(rules.contains(*rule));
        for (const QString& rule : rules)
            BackupScan::globMatches(rule, path);
    }

    for (const auto origin : {BackupFilterBuilder::Origin::chosen, BackupFilterBuilder::Origin::handWritten}) {
        const QStringList normalized = BackupFilterBuilder::normalizedSubpaths(paths, origin);
        FUZZ_CHECK(BackupFilterBuilder::normalizedSubpaths(normalized, origin) == normalized);
        BackupFilterBuilder::filterText(normalized);
    }
    return 0;
}
