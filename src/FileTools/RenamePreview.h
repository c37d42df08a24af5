#pragma once
#include "FileTools/RenameOptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The verdict on one planned name.
struct RenameRowStatus {
    // `taken`: another file holds the new name when the row's turn comes
    // (one not in the list, or a listed one renamed only later).
    enum class Kind { invalid, ok, unchanged, collision, taken };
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
// Marks the ok rows whose new name another file will hold when their turn
// comes, as apply() goes through the rows in order: the rule apply() skips
// by, played out on the folders as they are now. Reads the folders:
// call it off the GUI thread.
void markTakenTargets(QList<RenamePreviewRow>& rows);
} // namespace BatchRenameEngine

// What one apply did, row by row in list order.
struct RenameReport {
    struct Renamed {
        QString from;
        QString to;
        bool operator==(const Renamed&) const = default;
    };
    struct Skipped {
        QString path;
        QString reason; // "no change", "name conflict in folder", "invalid name (…)", "target already exists"
        bool operator==(const Skipped&) const = default;
    };
    struct Failed {
        QString path;
        QString reason; // the system's sentence
        bool operator==(const Failed&) const = default;
    };
    QList<Renamed> renamed;
    QList<Skipped> skipped;
    QList<Failed> failed;

    bool operator==(const RenameReport&) const = default;
};

namespace BatchRenameEngine {
// Skip reason texts.
QString skipReason(const RenameRowStatus& status);
inline constexpr auto targetExistsReason = u"target already exists";

// Renames the ok rows in list order; every row lands in exactly one list of
// the report. A row whose target name is taken when its turn comes is
// skipped: nothing is ever replaced, and names are not exchanged through
// temporary names. Blocking file work: call it off the GUI thread.
// `progress` (may be empty) hears (rows done, rows) after every row.
RenameReport apply(const QList<RenamePreviewRow>& rows,
                   const std::function<void(qsizetype done, qsizetype total)>& progress = {});
} // namespace BatchRenameEngine
