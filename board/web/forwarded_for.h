// The browser's own address behind a trusted proxy: what X-Forwarded-For or
// Forwarded (RFC 7239) say, believed only when the connection comes from
// one of the proxies the board was told to trust.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/net/ip_address.h"

namespace kelmo {

// The caller's peer text ("203.0.113.9", "[2001:db8::1]:4711") when the
// connection's own address (peer) is trusted and the headers name a
// caller; nothing otherwise, and peer stands.  Walking from the nearest
// hop back, the first address that is not a trusted proxy is the caller.
// Forwarded wins over X-Forwarded-For when both are given.
std::optional<std::string> forwarded_caller(const IpAddress &peer, std::string_view forwarded,
                                            std::string_view x_forwarded_for,
                                            const std::vector<AddressRange> &trusted);

}  // namespace kelmo
