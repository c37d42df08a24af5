#pragma once
#include "FileTools/ArchiveService.h"

#include <QList>
#include <QString>

#include <optional>

// Reads what the archive programs print when they list an archive: the
// short listings the preview shows (unzip -l, gzip -l, tar -tvf and -tzvf)
// and the detailed ones read before an extraction (zipinfo's long form,
// tar's verbose one with its escapes undone). A line that names nothing is
// skipped; nothing here runs a program.
namespace ArchiveListingParser {
// One line of a short listing; nothing when it names no entry.
std::optional<ArchiveEntry> entryLine(ArchiveFormat format, const QString& line);
// Every entry of a short listing, in the order of its lines.
QList<ArchiveEntry> entries(ArchiveFormat format, const QString& output);
// One line of a detailed listing (zip or tar); nothing when it names no member.
std::optional<ArchiveService::ListedMember> memberLine(ArchiveFormat format, const QString& line);
} // namespace ArchiveListingParser
