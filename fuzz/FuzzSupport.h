#pragma once
// Shared by the fuzz targets: turning libFuzzer's bytes into the kinds the
// parsers take, and checks that stop the run like a crash does, so the
// input that broke a property is kept.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                            \
    do {                                                                                                 \
        if (!(condition)) {                                                                              \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);      \
            std::abort();                                                                                \
        }                                                                                                \
    } while (0)

namespace fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Invalid UTF-8 becomes replacement characters, as it does where the
// program decodes a tool's output.
inline QString text(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Targets that cover several parsers of one kind take the first byte as the
// choice and the rest as the input; seeds start with the digit '0', '1', …
struct Choice {
    int which = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline Choice choose(const std::uint8_t* data, std::size_t size, int count)
{
    if (size == 0)
        return {0, data, 0};
    return {((int(data[0]) - '0') % count + count) % count, data + 1, size - 1};
}

} // namespace fuzz
