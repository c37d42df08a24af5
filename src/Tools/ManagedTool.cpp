/*
 * Holds the fixed catalogue of external tools and answers two questions about each one: where to
 * download it, and whether a fetched file may be installed. Lookups by id go through one shared
 * list, while download addresses are built per id and processor word from the hosts in
 * ToolSources. A file is judged by its total size and its opening bytes, without being run. For
 * programs, that check compares the machine number in the ELF header with the one this computer
 * reports.
 */
#include "Tools/ManagedTool.h"

#include "OS/Files.h"

#include "Tools/ToolSources.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <sys/utsname.h>

namespace {
using P = ManagedTool::Payload;
using V = ManagedTool::Validation;
using L = ManagedTool::InstallLocation;

// Entries are positional and follow the field order of ManagedTool, so a field added mid-struct
// shifts every value after it. An empty installedFileName makes fileName() fall back to the id.
// The ids are matched again as literals in downloadURL, so a rename has to be made in both places.
QList<ManagedTool> makeCatalogue()
{
    using C = ManagedTool::Checksum;
    const QStringList dashDashVersion{QStringLiteral("--version")};
    const QStringList dashVersion{QStringLiteral("-version")};
    return {
        {"yt-dlp", "yt-dlp", "Video downloads (Media → Video)", P::binary, V::elf, 10000000, L::bin, {}, {},
         C::listBeside, dashDashVersion, QStringLiteral("yt-dlp")},
        {"rclone", "rclone", "Cloud backup transfers (Backup)", P::nestedZip, V::elf, 20000000, L::bin, {}, {},
         C::rcloneRelease, dashDashVersion, QStringLiteral("rclone")},
        {"ffmpeg", "ffmpeg", "Media conversion, trims and download merging", P::zip, V::elf, 10000000, L::bin, {}, {},
         C::none, dashVersion, QStringLiteral("ffmpeg")},
        {"ffprobe", "ffprobe", "Media duration and format detection", P::zip, V::elf, 10000000, L::bin, {}, {},
         C::none, dashVersion, QStringLiteral("ffmpeg")},
        {"exiftool", "exiftool", "Title metadata for images, audio and video", P::exiftoolTarball, V::perlScript,
         100000, L::bin, {}, {}, C::none, QStringList{QStringLiteral("-ver")},
         QStringLiteral("libimage-exiftool-perl")},
        {"whisper-cli", "whisper", "Speech recognition for Subtitles", P::binary, V::elf, 100000, L::bin, {},
         QStringLiteral("No official Linux build to download — build whisper.cpp and put whisper-cli in ~/.local/bin"),
         C::none, std::nullopt, std::nullopt},
        {"whisper-model", "Speech model",
         "Lets Subtitles hear speech. Install fetches Large v3 Turbo (~550 MB), best for original-language "
         "transcripts; Large v3 is the one that translates to English.",
         P::binary, V::ggml, 100000000, L::models, QStringLiteral("ggml-large-v3-turbo-q5_0.bin"), {}, C::none,
         std::nullopt, std::nullopt},
    };
}

// Magics are written in hex, two digits a byte, so eight digits compare four bytes. A head shorter
// than a magic does not match it.
bool startsWithAny(const QByteArray& head, std::initializer_list<const char*> magics)
{
    for (const char* magic : magics) {
        if (head.startsWith(QByteArray::fromHex(magic)))
            return true;
    }
    return false;
}

bool isElfForThisMachine(const QByteArray& head)
{
    // e_ident (16 bytes), e_type (2), e_machine (2) in the file's byte order.
    if (head.size() < 20 || !head.startsWith(QByteArray::fromHex("7F454C46")))
        return false;
    // The quint8 step matters where char is signed: byte 0xB7 would otherwise widen to 0xFFB7 and
    // spoil the number.
    const auto b18 = quint16(quint8(head[18]));
    const auto b19 = quint16(quint8(head[19]));
    quint16 machine = 0;
    // Byte 5 gives the file's byte order, 1 for little-endian and 2 for big-endian. Bytes 3E 00 in
    // a little-endian file give 0x3E, which is 62 (x86-64).
    if (head[5] == 1)
        machine = quint16(b18 | (b19 << 8));
    else if (head[5] == 2)
        machine = quint16((b18 << 8) | b19);
    else
        return false;
    const quint16 host = ManagedTool::hostElfMachine();
    // An unknown host is 0 and has to be ruled out first, or a header whose machine field is 0
    // would match it.
    return host != 0 && machine == host;
}

bool isPerlScript(const QByteArray& head)
{
    // Both the "#!" and the word "perl" must fall within the first 64 bytes.
    const std::optional<QString> text = os::Files::decodeUtf8(head.left(64));
    return text && text->startsWith(QLatin1String("#!")) && text->contains(QLatin1String("perl"));
}
} // namespace

const QList<ManagedTool>& ManagedTool::all()
{
    // Built on the first call and kept until exit, so references to the list stay valid.
    static const QList<ManagedTool> catalogue = makeCatalogue();
    return catalogue;
}

std::optional<ManagedTool> ManagedTool::withID(const QString& id)
{
    for (const ManagedTool& tool : all()) {
        if (tool.id == id)
            return tool;
    }
    return std::nullopt;
}

std::optional<QUrl> ManagedTool::downloadURL(const QString& id, const QString& arch)
{
    // Checked before the id, so an unknown processor word gets no address even for the items whose
    // address ignores `arch`.
    if (arch != QLatin1String("amd64") && arch != QLatin1String("arm64"))
        return std::nullopt;
    if (id == QLatin1String("yt-dlp")) {
        const QString file = arch == QLatin1String("arm64") ? QStringLiteral("yt-dlp_linux_aarch64")
                                                             : QStringLiteral("yt-dlp_linux");
        return ToolSources::address(ToolSources::codeHost(),
                                    QStringLiteral("/yt-dlp/yt-dlp/releases/latest/download/") + file);
    }
    if (id == QLatin1String("rclone"))
        return ToolSources::address(ToolSources::rcloneHost(),
                                    QStringLiteral("/rclone-current-linux-") + arch + QStringLiteral(".zip"));
    if (id == QLatin1String("ffmpeg") || id == QLatin1String("ffprobe"))
        return ToolSources::address(ToolSources::ffmpegHost(), QStringLiteral("/redirect/latest/linux/") + arch +
                                                                   QStringLiteral("/release/") + id +
                                                                   QStringLiteral(".zip"));
    if (id == QLatin1String("exiftool"))
        return ToolSources::address(ToolSources::codeHost(),
                                    QStringLiteral("/exiftool/exiftool/archive/refs/heads/master.tar.gz"));
    if (id == QLatin1String("whisper-model")) {
        // The account becomes a path segment of the address, so an empty one, or one holding a
        // slash or a space, yields no address.
        static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._-]+$"));
        const QString account = ToolSources::modelAccount();
        if (!plainName.match(account).hasMatch())
            return std::nullopt;
        return ToolSources::address(ToolSources::modelHost(),
                                    QLatin1Char('/') + account +
                                        QStringLiteral("/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"));
    }
    return std::nullopt;
}

bool ManagedTool::accepts(Validation validation, const QByteArray& head, qint64 size, qint64 minBytes)
{
    // `size` is the whole file's, while `head` may be only its start. With a minimum of 10000000,
    // a file of 9999999 bytes is refused whatever it begins with.
    if (size < minBytes)
        return false;
    switch (validation) {
    case Validation::elf:
        return isElfForThisMachine(head);
    case Validation::perlScript:
        return isPerlScript(head);
    case Validation::ggml:
        return startsWithAny(head, {"67676D6C", "47475546", "6C6D6767"});
    }
    // A validation kind without a case above is refused.
    return false;
}

// On any other processor, or when uname fails, the result is 0 and accepts() then turns down every
// ELF file.
quint16 ManagedTool::hostElfMachine()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return 0;
    const QByteArray machine(names.machine);
    if (machine == "x86_64")
        return 62;  // EM_X86_64
    if (machine == "aarch64" || machine == "arm64")
        return 183; // EM_AARCH64
    return 0;
}
