#pragma once
#include <QString>

namespace os {

// Reads a host of a web address as an IP address, without the network
// library: the loopback checks that decide where plain http is allowed.
// A name (even "localhost") is no address.
namespace HostAddress {

// 127.0.0.0/8, ::1, or an IPv4 loopback address written as IPv6 (::ffff:127.x.y.z).
bool isLoopback(const QString& host);
// 127.0.0.1 itself, written as IPv4.
bool isLocalHost(const QString& host);

} // namespace HostAddress
} // namespace os
