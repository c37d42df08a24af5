#pragma once
#include "FileTools/RenameOptions.h"

#include <QList>
#include <QString>
#include <QStringList>

// The verdict on one planned name.
struct RenameRowStatus {
    enum class Kind { invalid, ok, unchanged, collision };
    Kind kind = Kind::ok;
    QString reason; // for invalid: "empty name", "contains “/”", "contains “:”"

    bool operator==(const RenameRowStatus&) const = default;
    static RenameRowStatus invalid(const QString& reason) { return {Kind::invalid, reason}; }
    static RenameRowStatus of(Kind kind) { return {kind, {}}; }
};

struct RenamePreviewRow {
    QString path;
    QString originalName;
    QString newName;
    RenameRowStatus status;

    bool operator==(const RenamePreviewRow&) const = default;
};

namespace BatchRenameEngine {
// One new name on its own: invalid, unchanged or ok (never collision).
RenameRowStatus validate(const QString& currentName, const QString& newName);
// One row per path, in order; rows of one folder that would share a new
// name are collisions. Reads no disk.
QList<RenamePreviewRow> preview(const QStringList& paths, const RenameOptions& options);
} // namespace BatchRenameEngine
