#pragma once
#include <QDateTime>
#include <QStringList>

#include <optional>

// Each run moves what it replaces into versions/<stamp>, the stamp being the
// run's start as "yyyyMMdd-HHmmss" in local time (the runner script writes
// the same with date +%Y%m%d-%H%M%S).
namespace VersionStamp {

QString format(const QDateTime& moment);

// The moment a listed folder name stands for (one trailing "/" allowed), or
// nothing when the name is not exactly a stamp of a real local time.
std::optional<QDateTime> versionFolderDate(const QString& name);

// The version folders of a listing that are older than `keepDays` days before
// `now` (calendar days), without their trailing "/", in listing order. No
// retention, or one of 0 or less, keeps everything.
QStringList expiredVersionFolders(const QStringList& names, const QDateTime& now, std::optional<int> keepDays);

} // namespace VersionStamp
