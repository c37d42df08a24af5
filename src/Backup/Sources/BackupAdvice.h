#pragma once
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A kind of large or rebuildable file that the skip list does not leave out
// yet but many people would rather not upload. A scan fills in how many files
// and bytes of the source belong to it.
struct BackupAdvice {
    QString id;
    QStringList rules;
    QString title;
    QString detail;
    qint64 files = 0;
    qint64 bytes = 0;

    bool operator==(const BackupAdvice&) const = default;

    // The four groups, in the order that decides which one a path belongs to.
    static const std::vector<BackupAdvice>& catalogue();

    struct Match {
        int index = -1; // position in the catalogue
        QString rule;
        bool operator==(const Match&) const = default;
    };
    // The first group (and its first rule) that matches a path relative to the source.
    static std::optional<Match> firstMatch(const QString& path);
};
