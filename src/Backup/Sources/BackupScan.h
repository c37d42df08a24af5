#pragma once
#include "Backup/Sources/BackupAdvice.h"

#include <QString>
#include <QStringList>

#include <atomic>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

// What a backup of a source folder would send: counts of the files it would
// upload and of those the skip rules leave out (grouped by rule), sparse disk
// images and advice groups. Also the local reading and matching of skip rules.
struct BackupScan {
    struct SkippedGroup {
        QString rule;
        qint64 files = 0;
        qint64 bytes = 0;
        bool operator==(const SkippedGroup&) const = default;
        // "12 files · 3.4 MB"
        QString summaryText() const;
    };

    qint64 includedFiles = 0;
    qint64 includedBytes = 0;
    qint64 excludedFiles = 0;
    qint64 excludedBytes = 0;
    qint64 includedAllocatedBytes = 0;
    qint64 sparseFiles = 0;
    qint64 sparseLogicalBytes = 0;
    qint64 sparseAllocatedBytes = 0;
    std::vector<SkippedGroup> skipped;
    std::vector<BackupAdvice> advice;

    bool operator==(const BackupScan&) const = default;

    // --- Skip rules -------------------------------------------------------
    // The rules of a skip list's text, in order: lines trimmed of spaces and
    // tabs (and of a carriage return before the line feed), notes dropped.
    static QStringList rules(const QString& skipListText);
    // A line trimmed of spaces and tabs at both ends, as rules are read.
    static QString trimmedLine(const QString& line);
    // One path component against one rule segment; "*" is the only wildcard.
    static bool globMatches(const QString& pattern, const QString& text);
    // The first rule that matches a path relative to the examined folder.
    static std::optional<QString> firstMatchingRule(const QString& path, const QStringList& rules);

    // --- The walk ---------------------------------------------------------
    using Progress = std::function<void(qint64 counted)>;
    // Walks `root` on the calling thread. Calls `progress` every 2000 counted
    // files and stops (returning what it has, finished as usual) once `stop`
    // is requested. Never fails: what can't be read is passed over.
    static BackupScan run(const QString& root, const QStringList& includedSubpaths, const QStringList& rules,
                          const Progress& progress, std::stop_token stop = {});
    // The same walk without progress or cancellation.
    static BackupScan measure(const QString& root, const QStringList& includedSubpaths, const QStringList& rules);
    // For watchdogs: `visited` goes up by one for every entry the walk looks at.
    static BackupScan run(const QString& root, const QStringList& includedSubpaths, const QStringList& rules,
                          const Progress& progress, std::stop_token stop, std::atomic<qint64>* visited);

    // --- Texts ------------------------------------------------------------
    std::optional<QString> sparseNotice() const;
    QString includedSummary() const;
    QString excludedSummary() const;
    // The advice groups worth offering, largest first.
    std::vector<BackupAdvice> applicableAdvice() const;

    static bool isSparse(qint64 logicalBytes, qint64 allocatedBytes);
    static bool leadsToSelection(const QString& path, const QStringList& subpaths);
    static bool isInsideSelection(const QString& path, const QStringList& subpaths);
    // KB, MB and GB only.
    static QString formatBytes(qint64 bytes);
    // "1 file · 2 KB", "12,345 files · 1.2 GB"
    static QString countSummary(qint64 files, qint64 bytes);
};
