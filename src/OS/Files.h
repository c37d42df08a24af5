#pragma once
#include <QByteArray>
#include <QSet>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

class QIODevice;

namespace os {

class Files {
public:
    // Renames without ever replacing: fails with EEXIST when `to` exists.
    // The error is an errno value. Works on drives without RENAME_NOREPLACE
    // and without hard links (FAT, NTFS through FUSE), and a change of
    // letter case alone ("a.txt" → "A.txt") works on a drive that ignores case.
    static std::expected<void, int> exclusiveRename(const QString& from, const QString& to);

    // Names a drive refuses. Which names a drive takes is a fact of the
    // drive at hand, found by trying: a FAT stick mounted by the kernel takes
    // "é" and a FUSE one does not. The one rule for a refused name: try
    // `name`, then with : * ? " < > | \ and control characters each turned
    // into "_" and trailing dots and spaces dropped, then with every
    // character outside ASCII turned into "_" as well. Each candidate once.
    static QStringList nameFallbacks(const QString& name);

    // What the drive holding a folder asks of names.
    struct NameRule {
        // Formatted for Windows (FAT, exFAT, NTFS): Windows' own name rules
        // hold there, also where this system's driver would take more
        // (ntfs-3g takes ':' and "a.txt" beside "A.txt", which Windows
        // cannot open), so the stick stays usable on Windows.
        bool windows = false;
        // Names that differ in letter case alone count as one name.
        bool ignoresCase = false;
    };
    // The rule of the drive holding `folder` (or its nearest existing
    // parent). Reads the mount table, and for a FUSE drive the device's own
    // record: not for the GUI thread on every keystroke, fine once per write.
    static NameRule nameRule(const QString& folder);
    // The one rule every writer of a new file follows: the forms of `name`
    // to try in `folder`, in order, each once. On a drive formatted for
    // Windows the first is already a name Windows takes (the characters
    // above, trailing dots and spaces, and device names such as "CON"
    // made safe); after it come the forms nameFallbacks() gives, for what
    // the drive itself refuses on trying.
    static QStringList namesFor(const QString& folder, const QString& name);
    static QStringList namesFor(const NameRule& rule, const QString& name);
    // `name` as Windows takes it: `name` itself when it already is.
    static QString windowsName(const QString& name);
    // Whether an error from creating or renaming to a name says the drive
    // refused the name itself.
    static bool isRefusedName(int error);
    // Whether the drive holding `folder` takes names holding `part` (":",
    // "é"), found by creating and removing a probe file there: for a writer
    // that picks its names itself. True when the folder cannot be written
    // for another reason. May wait on a slow drive: not for the GUI thread.
    static bool takesName(const QString& folder, const QString& part);

    // Whether `name` is taken in `folder`, comparing names the way the drive
    // does (letter case ignored on FAT, exFAT and NTFS, also where the
    // driver would keep twins apart). Reads the folder once.
    static std::function<bool(const QString&)> takenIn(const QString& folder);
    // Why `name` cannot be added to `folder`, in a sentence that names the
    // file already there: the same name, or one that differs in letter case
    // alone on a drive that counts them as one. Empty when the name is free.
    static QString takenReason(const QString& folder, const QString& name);

    // Moves `from` into `folder` under the first free form of `wanted` (the
    // free-name rule, names compared as the drive does, `alsoTaken` for
    // names the caller reserves), falling back to a name the drive takes
    // when it refuses one, and to a shorter one when it is too long (a long
    // name numbered "-2" can pass the drive's limit). Never replaces a file.
    // Returns the path written.
    static std::expected<QString, int> moveIntoFolder(const QString& from, const QString& folder, const QString& wanted,
                                                      const std::function<bool(const QString&)>& alsoTaken = {});
    // The same for bytes in memory, written through a private file in the
    // folder and moved into place complete.
    static std::expected<QString, int> writeIntoFolder(const QString& folder, const QString& wanted,
                                                       const QByteArray& bytes,
                                                       const std::function<bool(const QString&)>& alsoTaken = {});

    // A new private file in `folder` (which must exist), open for writing,
    // for bytes that get their real name once complete: its name
    // (".qor-<random><suffix>") holds nothing of the user's names, so every
    // drive takes it. `mode` is the one asked of open(2): 0666 lets the
    // umask and the folder's default ACL decide, 0600 keeps it the user's
    // alone from its first byte. The descriptor and the encoded path, or the errno.
    static std::expected<std::pair<int, QByteArray>, int> createPrivateFile(const QString& folder, const char* suffix,
                                                                            int mode = 0666);
    // Writes all of `data` to `fd`, going on after interrupted writes: 0 or the errno.
    static int writeAll(int fd, const char* data, qint64 size);
    // Whether `folder` takes a new file of `bytes` bytes now, found by
    // writing one there (a private file, synced, then removed): 0 or the
    // errno that stopped it (a read-only or full drive, a folder closed to
    // us or gone). For work that writes only at its end: check first. May
    // wait on a slow drive: not for the GUI thread.
    static int probeWrite(const QString& folder, qint64 bytes);

    // Why a write of `path` failed, in a sentence that names the drive's
    // limit where there is one ("The drive is full."); `error` is an errno value.
    static QString writeFailure(int error, const QString& path = {});
    // The same for bytes written into a file the drive has already taken,
    // or into a private working file whose name any drive takes: the drive
    // refuses no name there, so the errors it gives for names mean it took
    // no more data (the FUSE FAT driver says EPERM when it is full).
    static QString dataWriteFailure(int error, const QString& path = {});

    // Gives `toFd` the mode, owner, group, extended attributes and ACL of
    // `fromFd` as far as the drive holding it allows: what it refuses (FAT
    // has none of them) is not a failure.
    static void copyAttributes(int fromFd, int toFd);

    // The one free-name rule for files Corvane adds to a folder: `name`
    // itself, then stem-2.ext, stem-3.ext, … The number goes before the last
    // extension ("a.tar.gz" gives "a.tar-2.gz"); a leading dot starts no
    // extension (".profile-2"), and a trailing dot is dropped with the empty
    // extension. Each caller says what counts as taken (exact names, names
    // in lower case for a drive that ignores case, a companion file).
    static QString numberedName(const QString& name, qint64 n); // `name` itself for n ≤ 1
    // The longest start of `text` whose UTF-8 form has at most `maxBytes`
    // bytes, cut between whole characters.
    static QString cutToBytes(const QString& text, qsizetype maxBytes);
    // `name` shortened to at most `maxBytes` bytes of UTF-8: the stem gives
    // way before the last extension (split as numberedName splits), and a
    // cut stem loses trailing dots and spaces. `name` itself when it fits.
    static QString shortenedName(const QString& name, qsizetype maxBytes);
    // `maxBytes` (UTF-8, the number included) shortens each candidate to
    // fit; -1 for no limit.
    static QString uniqueFilename(const QString& name, const std::function<bool(const QString&)>& isTaken,
                                  qsizetype maxBytes = -1);
    static QString uniqueFilename(const QString& name, const QSet<QString>& taken); // exact comparison

    // The absolute form of `path` (a relative one is taken from the working
    // folder) with ".", ".." and doubled slashes resolved; links are not
    // followed. Two spellings of one place compare equal afterwards.
    static QString standardized(const QString& path);

    // Puts the finished file `staged`, written beside `target`, in its place,
    // keeping `target` whole until the new bytes are on the drive. A file
    // with one link is replaced by a rename after it got the original's
    // attributes. A file with several hard links is rewritten in place, so
    // every link sees the change; when that fails part-way the complete
    // copy is kept under a free name beside it, given in `keptCopy`.
    struct ReplaceFailure {
        int error = 0;     // errno value
        QString keptCopy;  // the complete new file, when the original was left half written
    };
    static std::expected<void, ReplaceFailure> replaceWithStaged(const QString& staged, const QString& target);

    // Whether names on the volume holding `path` (or its nearest existing
    // parent) should be kept apart by letter case, by the volume's type:
    // FAT, exFAT, NTFS (also through FUSE, which covers every FUSE drive)
    // and SMB shares count as not, so a new name never becomes a twin a
    // Windows machine can't tell apart; false as well when the volume cannot
    // be read. A copy that must hold what is there (a backup) asks
    // ignoresLetterCase() instead.
    static bool isCaseSensitiveVolume(const QString& path);
    // Whether the drive really ignores letter case, tried in `path` (or its
    // nearest existing folder): a file made under a lower-case name is found
    // under its upper-case one. Nothing when no file can be made there.
    static std::optional<bool> ignoresLetterCase(const QString& path);

    // The size of the volume that holds `path` and the space an ordinary
    // user may still write there, in bytes; nothing when it cannot be read.
    // May wait on a slow or network volume: not for the GUI thread.
    struct VolumeSpace {
        qint64 totalBytes = 0;
        qint64 availableBytes = 0;
    };
    static std::optional<VolumeSpace> volumeSpace(const QString& path);
    // Whether the drive holding `path` has no room left, for a failure whose
    // tool says only that it could not write. A drive that tells no size
    // (FAT through FUSE reports none) is not taken for full.
    static bool looksFull(const QString& path);

    // Writes through a temporary file in the same folder and renames it over
    // the target once the bytes are on the drive; a replaced file's mode,
    // owner and extended attributes carry over where the drive keeps them.
    // `permissions` are Unix mode bits (0 keeps the default or the old file's).
    // While written, the temporary file is readable by the user alone when
    // `permissions` are given or a file is replaced (which may be private).
    static bool writeAtomically(const QString& path, const QByteArray& bytes, int permissions = 0);
    // The same for output too large to hold in memory: `write` streams into
    // the temporary file and returns whether all of it was written.
    static bool writeAtomically(const QString& path, const std::function<bool(QIODevice&)>& write,
                                int permissions = 0);
    // The same, telling why a write failed in a sentence (writeFailure).
    static std::expected<void, QString> writeAtomicallyReporting(const QString& path, const QByteArray& bytes,
                                                                 int permissions = 0);
    static std::expected<void, QString> writeAtomicallyReporting(const QString& path,
                                                                 const std::function<bool(QIODevice&)>& write,
                                                                 int permissions = 0);

    // Writes through a temporary file in the same folder (which must exist)
    // and moves it into place only when no file has the name by then: a file
    // that appears meanwhile is never replaced (EEXIST). The error is an errno value.
    static std::expected<void, int> writeExclusively(const QString& path, const QByteArray& bytes);

    // Why readRegularFile() gave no bytes: the kind, the errno where one
    // applies, and the file's size for a file over the limit.
    struct ReadFailure {
        enum class Kind { cannotOpen, folder, notRegular, tooLarge, readFailed, grewTooLarge };
        Kind kind;
        int error = 0;
        qint64 size = 0;
    };
    // Reads a regular file whole, up to `limit` bytes (a larger one is not
    // read, and one that grows past it while read is refused). Never waits:
    // a FIFO or a device is refused, not opened for reading.
    static std::expected<QByteArray, ReadFailure> readRegularFile(const QString& path, qint64 limit);

    // Bytes read from a file as UTF-8, refused whole when any sequence is
    // invalid. An initial byte-order mark is dropped unless kept, as a
    // document that is saved back wants it.
    static std::optional<QString> decodeUtf8(const QByteArray& bytes, bool keepInitialBom = false);
};

} // namespace os
