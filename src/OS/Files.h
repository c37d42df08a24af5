#pragma once
#include <QByteArray>
#include <QSet>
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

    // The one free-name rule for files Corvane adds to a folder: `name`
    // itself, then stem-2.ext, stem-3.ext, … The number goes before the last
    // extension ("a.tar.gz" gives "a.tar-2.gz"); a leading dot starts no
    // extension (".profile-2"), and a trailing dot is dropped with the empty
    // extension. Each caller says what counts as taken (exact names, names
    // in lower case for a drive that ignores case, a companion file).
    static QString numberedName(const QString& name, qint64 n); // `name` itself for n ≤ 1
    static QString uniqueFilename(const QString& name, const std::function<bool(const QString&)>& isTaken);
    static QString uniqueFilename(const QString& name, const QSet<QString>& taken); // exact comparison

    // The absolute form of `path` (a relative one is taken from the working
    // folder) with ".", ".." and doubled slashes resolved; links are not
    // followed. Two spellings of one place compare equal afterwards.
    static QString standardized(const QString& path);

    // Moves a finished file written beside `target` over it in one step
    // (for edits made to a private copy). The error is an errno value.
    static std::expected<void, int> replaceWithStaged(const QString& staged, const QString& target);

    // Whether names on the volume holding `path` (or its nearest existing
    // parent) keep their letter case apart. FAT, exFAT, NTFS (also through
    // FUSE) and SMB shares do not; false as well when the volume cannot be read.
    static bool isCaseSensitiveVolume(const QString& path);

    // The size of the volume that holds `path` and the space an ordinary
    // user may still write there, in bytes; nothing when it cannot be read.
    // May wait on a slow or network volume: not for the GUI thread.
    struct VolumeSpace {
        qint64 totalBytes = 0;
        qint64 availableBytes = 0;
    };
    static std::optional<VolumeSpace> volumeSpace(const QString& path);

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
