#pragma once
#include <QDateTime>
#include <QString>
#include <QUuid>

#include "OS/JsonFwd.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace os::json {

// Dates are numbers of seconds since 2001-01-01 00:00:00 UTC.
double encodeDate(const QDateTime& date);
QDateTime decodeDate(double secondsSinceReference);
std::optional<QDateTime> toDate(const Json& value);

// Identifiers are their upper-case 8-4-4-4-12 text.
QString encodeUuid(const QUuid& id);
// Accepts either letter case, but only the plain 8-4-4-4-12 form.
std::optional<QUuid> decodeUuid(const QString& text);
std::optional<QUuid> toUuid(const Json& value);

inline std::string str(const QString& s) { return s.toStdString(); }
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }
// A string member, or nothing when it is missing or not a string.
std::optional<QString> stringMember(const Json& object, const char* key);

// An integer that fits in T; nothing for another kind or a value out of T's
// range (a stored 4294967297 must not read as 1).
template <class T>
std::optional<T> integerIn(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<T>::max()))
            return std::nullopt;
        return T(n);
    }
    if (!value.is_number_integer())
        return std::nullopt;
    const auto n = value.get<std::int64_t>();
    if (n < std::int64_t(std::numeric_limits<T>::min()) || n > std::int64_t(std::numeric_limits<T>::max()))
        return std::nullopt;
    return T(n);
}

struct DumpOptions {
    bool pretty = false;       // two-space indent, " : " between key and value
    bool sortedKeys = false;   // keys in byte order
    bool escapeSlashes = true; // "/" written as "\/"
};

// The record form our files and outputs use: integral doubles are written
// without a fraction, non-ASCII text is written as UTF-8.
std::string dump(const Json& value, const DumpOptions& options = {});
QByteArray dumpBytes(const Json& value, const DumpOptions& options = {});

// Parses text; nothing when it is not valid JSON.
std::optional<Json> parse(const QByteArray& bytes);

} // namespace os::json
