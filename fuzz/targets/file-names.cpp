// Names from outside (a server's file name, a title, an archive member) as
// they are made into names a drive takes: the refused-character forms, the
// numbered free names and the cut to a drive's length limit.
#include "FuzzSupport.h"
#include "OS/Files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte is the limit, the rest the name: UTF-8, or UTF-16 as
    // it comes (lone surrogates included) when the limit byte is odd.
    const qsizetype limit = 4 + data[0];
    const QString name = data[0] % 2 ? QString(reinterpret_cast<const QChar*>(data + 1), qsizetype((size - 1) / 2))
                                     : fuzz::text(data + 1, size - 1);
    if (name.isEmpty())
        return 0;

    const QString cut = os::Files::cutToBytes(name, limit);
    FUZZ_CHECK(name.startsWith(cut));
    FUZZ_CHECK(cut.toUtf8().size() <= limit);
    // Never half of a pair.
    FUZZ_CHECK(cut.isEmpty() || cut.size() == name.size() || !cut.back().isHighSurrogate()
               || !name.at(cut.size()).isLowSurrogate());

    const QStringList fallbacks = os::Files::nameFallbacks(name);
    FUZZ_CHECK(!fallbacks.isEmpty() && fallbacks.first() == name);
    for (const QString& base : fallbacks) {
        FUZZ_CHECK(!base.isEmpty());
        const QString shortened = os::Files::shortenedName(base, limit);
        FUZZ_CHECK(!shortened.isEmpty());
        FUZZ_CHECK(shortened.toUtf8().size() <= limit);
        FUZZ_CHECK(shortened == base || base.toUtf8().size() > limit);
        // A number keeps within the limit when the stem made room for it.
        const QString numbered = os::Files::numberedName(os::Files::shortenedName(base, limit - 3), 42);
        FUZZ_CHECK(numbered.toUtf8().size() <= limit);
    }
    // The last form holds only ASCII, without the characters FAT refuses.
    for (const QChar c : fallbacks.last())
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7f && !QStringLiteral(":*?\"<>|\\").contains(c));
    return 0;
}
