#pragma once
#include <QByteArray>
#include <QString>

#include <expected>

namespace os {

class Files {
public:
    // Renames without ever replacing: fails with EEXIST when `to` exists.
    // The error is an errno value.
    static std::expected<void, int> exclusiveRename(const QString& from, const QString& to);

    // Whether names on the volume holding `path` (or its nearest existing
    // parent) keep their letter case apart. FAT, exFAT, NTFS (also through
    // FUSE) and SMB shares do not; false as well when the volume cannot be read.
    static bool isCaseSensitiveVolume(const QString& path);

    // Writes through a temporary file in the same folder and renames it over
    // the target. `permissions` are Unix mode bits (0 keeps the default).
    static bool writeAtomically(const QString& path, const QByteArray& bytes, int permissions = 0);
    // The same, telling why a write failed in the system's words.
    static std::expected<void, QString> writeAtomicallyReporting(const QString& path, const QByteArray& bytes,
                                                                 int permissions = 0);
};

} // namespace os
