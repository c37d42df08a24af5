/*
 * Turns JSON values into the record text and back, and converts dates and identifiers to and from
 * their JSON forms. Writing goes through one recursive function that appends to a single string,
 * handing text and numbers to helpers of their own. Reading never throws for malformed text or a
 * value of the wrong kind: the caller gets an empty optional instead. The functions share no
 * changing state, only constants built on first use.
 */
#include "OS/JsonCodec.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace os::json {
namespace {

const QDateTime& referenceDate()
{
    static const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return ref;
}

void writeString(std::string& out, const std::string& s, bool escapeSlashes)
{
    out += '"';
    // The byte must be unsigned: as a signed char, the bytes of a non-ASCII character would be
    // negative, fall below 0x20 and be escaped one by one instead of copied.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += escapeSlashes ? "\\/" : "/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void writeNumber(std::string& out, const Json& v)
{
    // Integers skip the double below, which would round large ones: 9007199254740993 would come
    // out as 9007199254740992.
    if (v.is_number_integer() || v.is_number_unsigned()) {
        out += v.dump();
        return;
    }
    const double d = v.get<double>();
    // Below 2^53 a double holds every whole number exactly and the cast cannot overflow, so 3.0 is
    // written as 3. Larger values, fractions and non-finite values go to the library, which writes
    // NaN and infinity as null.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
        out += std::to_string(static_cast<long long>(d));
        return;
    }
    out += Json(d).dump(); // shortest form that reads back the same
}

// `depth` is the level of the value's own closing bracket; its members sit one level deeper.
// Pretty output of an object at depth 1 indents its members by four spaces and its closing brace
// by two.
void write(std::string& out, const Json& v, const DumpOptions& o, int depth)
{
    const auto newline = [&](int level) {
        if (o.pretty) {
            out += '\n';
            out.append(std::size_t(level) * 2, ' ');
        }
    };
    switch (v.type()) {
    case Json::value_t::object: {
        // Returning early keeps an empty object as {} in pretty output too, where the line breaks
        // below would split it.
        if (v.empty()) {
            out += "{}";
            return;
        }
        // Values are only pointed to, so sorting moves keys and pointers and leaves the object's
        // own order alone.
        std::vector<std::pair<std::string, const Json*>> members;
        for (auto it = v.begin(); it != v.end(); ++it)
            members.emplace_back(it.key(), &it.value());
        if (o.sortedKeys)
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            writeString(out, key, o.escapeSlashes);
            out += o.pretty ? " : " : ":";
            write(out, *value, o, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            write(out, item, o, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>(), o.escapeSlashes); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: writeNumber(out, v); return;
    default: out += "null"; return;
    }
}

} // namespace

double encodeDate(const QDateTime& date)
{
    // Milliseconds are the finest step kept: half a second past the reference gives 0.5, and
    // earlier dates give negative numbers.
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime decodeDate(double secondsSinceReference)
{
    // Rounding matters because the product can land just under the whole millisecond: 1.005 *
    // 1000.0 is 1004.9999999999999, which a plain cast would cut to 1004.
    return referenceDate().addMSecs(qint64(std::llround(secondsSinceReference * 1000.0))).toUTC();
}

std::optional<QDateTime> toDate(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    return decodeDate(value.get<double>());
}

QString encodeUuid(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> decodeUuid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The form is checked first because QUuid also reads other spellings, such as text in braces.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

std::optional<QUuid> toUuid(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return decodeUuid(qstr(value.get<std::string>()));
}

std::optional<QString> stringMember(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return qstr(it->get<std::string>());
}

std::string dump(const Json& value, const DumpOptions& options)
{
    std::string out;
    write(out, value, options, 0);
    return out;
}

QByteArray dumpBytes(const Json& value, const DumpOptions& options)
{
    return QByteArray::fromStdString(dump(value, options));
}

std::optional<Json> parse(const QByteArray& bytes)
{
    // The last argument turns exceptions off, so bad or empty input comes back as a discarded
    // value.
    Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

} // namespace os::json
