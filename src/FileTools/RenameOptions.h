#pragma once
#include "OS/RawEnum.h"

#include <QString>
#include <QtGlobal>

#include <optional>

enum class CaseMode { none, upper, lower, title };
enum class NumberPosition { prefix, suffix };

template <>
struct os::RawEnum<CaseMode> {
    static constexpr std::pair<CaseMode, std::string_view> table[] = {
        {CaseMode::none, "none"}, {CaseMode::upper, "upper"}, {CaseMode::lower, "lower"}, {CaseMode::title, "title"}};
};

template <>
struct os::RawEnum<NumberPosition> {
    static constexpr std::pair<NumberPosition, std::string_view> table[] = {{NumberPosition::prefix, "prefix"},
                                                                            {NumberPosition::suffix, "suffix"}};
};

struct NumberingOptions {
    // The accepted values: a name has room for no more digits than this, and
    // a start in this range never overflows when the row index is added.
    static constexpr qint64 maxPadding = 12;
    static constexpr qint64 maxStartMagnitude = 999'999'999;

    qint64 start = 1;
    qint64 padding = 2;
    QString separator = QStringLiteral("_");
    NumberPosition position = NumberPosition::suffix;

    bool operator==(const NumberingOptions&) const = default;
};

// The rules a batch of files is renamed by.
struct RenameOptions {
    bool trimWhitespace = false;
    QString find;
    QString replace;
    bool findCaseSensitive = false;
    CaseMode caseMode = CaseMode::none;
    QString prefix;
    QString suffix;
    std::optional<NumberingOptions> numbering;

    bool operator==(const RenameOptions&) const = default;
};

namespace BatchRenameEngine {
// A name's stem and extension: the extension follows the last dot unless
// that dot begins the name.
struct NameParts {
    QString stem;
    QString extension;
};
NameParts split(const QString& name);

// The new name of the file at `index` (zero-based) of the list. Pure.
QString newName(const QString& name, const RenameOptions& options, qint64 index);
} // namespace BatchRenameEngine
