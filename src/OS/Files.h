#pragma once
#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

class QIODevice;

namespace os {

class Files {
public:
    // Renames without ever replacing: fails with EEXIST when `to` exists.
    // The error is an errno value.
    static std::expected<void, int> exclusiveRename(const QString& from, const QString& to);

    // Moves a finished file written beside `target` over it in one step
    // (for edits made to a private copy). The error is an errno value.
    static std::expected<void, int> replaceWithStaged(const QString& staged, const QString& target);

    // Whether names on the volume holding `path` (or its nearest existing
    // parent) keep their letter case apart. FAT, exFAT, NTFS (also through
    // FUSE) and SMB shares do not; false as well when the volume cannot be read.
    static bool isCaseSensitiveVolume(const QString& path);

    // Writes through a temporary file in the same folder and renames it over
    // the target. `permissions` are Unix mode bits (0 keeps the default).
    static bool writeAtomically(const QString& path, const QByteArray& bytes, int permissions = 0);
    // The same for output too large to hold in memory: `write` streams into
    // the temporary file and returns whether all of it was written.
    static bool writeAtomically(const QString& path, const std::function<bool(QIODevice&)>& write,
                                int permissions = 0);
    // The same, telling why a write failed in the system's words.
    static std::expected<void, QString> writeAtomicallyReporting(const QString& path, const QByteArray& bytes,
                                                                 int permissions = 0);
    static std::expected<void, QString> writeAtomicallyReporting(const QString& path,
                                                                 const std::function<bool(QIODevice&)>& write,
                                                                 int permissions = 0);

    // Writes through a temporary file in the same folder (which must exist)
    // and moves it into place only when no file has the name by then: a file
    // that appears meanwhile is never replaced (EEXIST). The error is an errno value.
    static std::expected<void, int> writeExclusively(const QString& path, const QByteArray& bytes);

    // Bytes read from a file as UTF-8, refused whole when any sequence is
    // invalid. An initial byte-order mark is dropped unless kept, as a
    // document that is saved back wants it.
    static std::optional<QString> decodeUtf8(const QByteArray& bytes, bool keepInitialBom = false);
};

} // namespace os
