#pragma once
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace os {

// Enumerations stored by a string raw value give their table once:
//
//   template <> struct os::RawEnum<DownloadMode> {
//       static constexpr std::pair<DownloadMode, std::string_view> table[] = {
//           {DownloadMode::video, "video"}, {DownloadMode::audio, "audio"}};
//   };
//
// The table's order is the declaration order (allCases). Matching is exact.
template <class E>
struct RawEnum;

template <class E>
QString rawValue(E value)
{
    for (const auto& [v, raw] : RawEnum<E>::table) {
        if (v == value)
            return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    }
    return {};
}

template <class E>
std::optional<E> fromRawValue(QStringView raw)
{
    const QByteArray utf8 = raw.toUtf8();
    const std::string_view wanted(utf8.constData(), std::size_t(utf8.size()));
    for (const auto& [v, text] : RawEnum<E>::table) {
        if (text == wanted)
            return v;
    }
    return std::nullopt;
}

template <class E>
std::vector<E> allCases()
{
    std::vector<E> out;
    for (const auto& entry : RawEnum<E>::table)
        out.push_back(entry.first);
    return out;
}

} // namespace os
