#pragma once
#include <QString>

// The latest known answer to whether Corvane may read a job's source folder.
struct BackupAccessState {
    enum class Kind { unknown, checking, allowed, needsOK, unavailable };
    Kind kind = Kind::unknown;
    bool waiting = false; // needsOK: no answer came (true) or reading was refused (false)
    QString detail;       // unavailable: why the check could not be made

    static BackupAccessState unknown() { return {}; }
    static BackupAccessState checking() { return {Kind::checking, false, {}}; }
    static BackupAccessState allowed() { return {Kind::allowed, false, {}}; }
    static BackupAccessState needsOK(bool waiting) { return {Kind::needsOK, waiting, {}}; }
    static BackupAccessState unavailable(QString detail) { return {Kind::unavailable, false, std::move(detail)}; }

    bool operator==(const BackupAccessState&) const = default;

    // The one-line text of a job card's access row.
    QString label() const;

    static QString missingFolderText() { return QStringLiteral("the folder isn't there (is the drive connected?)"); }
    static QString noAnswerText() { return QStringLiteral("the folder didn't answer (is the drive or share reachable?)"); }
};
