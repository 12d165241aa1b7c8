// Numeric IP addresses and address ranges ("10.0.0.0/8", "::1"): whose
// connections the board trusts, and one caller's address for the limits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/problem.h"

namespace kelmo {

struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // v4: the first 4

    // 127.0.0.1 or ::1 (no brackets, no port).
    std::string text() const;
    bool operator==(const IpAddress &) const = default;
};

// A numeric IPv4 or IPv6 address; an IPv4 address mapped into IPv6
// (::ffff:1.2.3.4) is taken as the IPv4 one, as it is the same caller.
std::optional<IpAddress> parse_ip(std::string_view text);

// An IPv4-mapped IPv6 address as its IPv4 self; others as they are.
IpAddress unmapped(const IpAddress &address);

// The address of a peer as the log names it ("10.0.0.1:4000",
// "[::1]:4000", or without the port "10.0.0.1", "[::1]"); nothing for
// "local" or anything else.
std::optional<IpAddress> peer_address(std::string_view peer);
// address and port as the log names a peer.
std::string peer_text(const IpAddress &address, uint16_t port);

struct AddressRange {
    IpAddress base;  // bits past the prefix are zero
    int bits = 0;

    bool contains(const IpAddress &address) const;
    std::string text() const { return base.text() + "/" + std::to_string(bits); }
};

// "ADDR/BITS", or "ADDR" alone for that one address; a message otherwise.
Result<AddressRange> parse_range(std::string_view text);
// Ranges separated by commas, each as parse_range takes it (none empty).
Result<std::vector<AddressRange>> parse_ranges(std::string_view text);

bool in_ranges(const std::vector<AddressRange> &ranges, const IpAddress &address);

}  // namespace kelmo
