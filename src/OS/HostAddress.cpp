#include "OS/HostAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <optional>

namespace os::HostAddress {
namespace {

// The IPv4 address `host` names, directly or mapped into IPv6; none for any
// other text.
std::optional<in_addr> hostIPv4(const QByteArray& host)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, host.constData(), &v4) == 1)
        return v4;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.constData(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        static_assert(sizeof v4.s_addr == 4);
        std::memcpy(&v4.s_addr, &v6.s6_addr[12], 4);
        return v4;
    }
    return std::nullopt;
}

// Web addresses write IPv6 hosts in brackets.
QByteArray hostText(const QString& host)
{
    QString bare = host.trimmed();
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    // Only plain ASCII can be an address (and no NUL may cut the text short).
    for (const QChar c : std::as_const(bare)) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return {};
    }
    return bare.toLatin1();
}

} // namespace

bool isLoopback(const QString& host)
{
    const QByteArray text = hostText(host);
    if (const auto v4 = hostIPv4(text))
        return (ntohl(v4->s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isLocalHost(const QString& host)
{
    in_addr v4{};
    return ::inet_pton(AF_INET, hostText(host).constData(), &v4) == 1 && ntohl(v4.s_addr) == INADDR_LOOPBACK;
}

} // namespace os::HostAddress
