#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One external item the application reports on and, for most, downloads and
// installs into its own folders.
struct ManagedTool {
    enum class Payload { binary, zip, nestedZip, exiftoolTarball };
    // `elf`: a program for this machine; `perlScript`: the ExifTool script;
    // `ggml`: a speech model.
    enum class Validation { elf, perlScript, ggml };
    enum class InstallLocation { bin, models };
    // What the publisher offers to check a download against: nothing, a
    // "SHA2-256SUMS" list beside the file, or rclone's list under the
    // release named in its "version.txt".
    enum class Checksum { none, listBeside, rcloneRelease };

    QString id;
    QString displayName;
    QString purpose;
    Payload payload = Payload::binary;
    Validation validation = Validation::elf;
    qint64 minBytes = 0;
    InstallLocation installLocation = InstallLocation::bin;
    std::optional<QString> installedFileName;
    std::optional<QString> manualHint;
    Checksum checksum = Checksum::none;
    // How the program tells its version; nothing when it isn't asked.
    std::optional<QStringList> versionArguments;
    // The Debian package that provides it; nothing when there is none.
    std::optional<QString> debianPackage;

    bool operator==(const ManagedTool&) const = default;

    // The file name it is installed and looked up under.
    QString fileName() const { return installedFileName.value_or(id); }

    // The seven items, in the order of the setup sheet's rows.
    static const QList<ManagedTool>& all();
    static std::optional<ManagedTool> withID(const QString& id);

    // Where tool `id` is downloaded from for processor word `arch` ("amd64" or
    // "arm64"); nothing when it has no source or its host setting is unusable.
    static std::optional<QUrl> downloadURL(const QString& id, const QString& arch);

    // True when a file of `size` bytes beginning with `head` (at least its
    // first 64 bytes, or all of it) may be installed.
    static bool accepts(Validation validation, const QByteArray& head, qint64 size, qint64 minBytes);
    static bool accepts(Validation validation, const QByteArray& bytes, qint64 minBytes)
    {
        return accepts(validation, bytes, bytes.size(), minBytes);
    }
    // The ELF machine number of programs this computer runs (EM_X86_64,
    // EM_AARCH64), or 0 when unknown.
    static quint16 hostElfMachine();
};
