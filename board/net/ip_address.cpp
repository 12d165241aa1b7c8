#include "board/net/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace kelmo {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool mapped(const IpAddress &a)
{
    return a.v6 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), a.bytes.begin());
}

// Whole decimal digits only, at most max.
std::optional<int> small_number(std::string_view text, int max)
{
    if (text.empty() || text.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > max) return std::nullopt;
    return n;
}

}  // namespace

std::string IpAddress::text() const
{
    char out[INET6_ADDRSTRLEN] = "";
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
    return out;
}

IpAddress unmapped(const IpAddress &address)
{
    if (!mapped(address)) return address;
    IpAddress v4;
    std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
}

std::optional<IpAddress> parse_ip(std::string_view text)
{
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string s(text);
    IpAddress a;
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
    a.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return unmapped(a);
    return std::nullopt;
}

std::optional<IpAddress> peer_address(std::string_view peer)
{
    if (peer.size() >= 2 && peer.front() == '[' && peer.back() == ']') {  // no port
        auto v6 = parse_ip(peer.substr(1, peer.size() - 2));
        return v6 && v6->v6 ? v6 : std::nullopt;
    }
    if (auto v4 = parse_ip(peer); v4 && !v4->v6) return v4;
    const size_t colon = peer.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = peer.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // IPv6 is named in brackets
    }
    return parse_ip(host);
}

std::string peer_text(const IpAddress &address, uint16_t port)
{
    const std::string host = address.v6 ? "[" + address.text() + "]" : address.text();
    return host + ":" + std::to_string(port);
}

bool AddressRange::contains(const IpAddress &address) const
{
    const IpAddress a = unmapped(address);
    if (a.v6 != base.v6) return false;
    const int whole = bits / 8;
    if (!std::equal(base.bytes.begin(), base.bytes.begin() + whole, a.bytes.begin())) return false;
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<uint8_t>(0xff00 >> (bits % 8));
    return (a.bytes[whole] & mask) == base.bytes[whole];
}

Result<AddressRange> parse_range(std::string_view text)
{
    const std::string bad = "bad address range \"" + std::string(text) +
                            "\": give ADDR or ADDR/BITS, such as 10.0.0.0/8 or ::1";
    const size_t slash = text.find('/');
    auto address = parse_ip(text.substr(0, slash));
    if (!address) return Failed{bad};
    AddressRange range{*address, address->v6 ? 128 : 32};
    if (slash != std::string_view::npos) {
        auto bits = small_number(text.substr(slash + 1), range.bits);
        if (!bits) return Failed{bad};
        range.bits = *bits;
    }
    // Bits past the prefix are dropped, so 10.1.2.3/8 is 10.0.0.0/8.
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(range.bits - i * 8, 0, 8);
        range.base.bytes[i] &= static_cast<uint8_t>(0xff00 >> keep);
    }
    return range;
}

Result<std::vector<AddressRange>> parse_ranges(std::string_view text)
{
    std::vector<AddressRange> ranges;
    size_t start = 0;
    do {
        const size_t comma = std::min(text.find(',', start), text.size());
        auto range = parse_range(text.substr(start, comma - start));
        if (!range) return Failed{range.problem()};
        ranges.push_back(*range);
        start = comma + 1;
    } while (start <= text.size());
    return ranges;
}

bool in_ranges(const std::vector<AddressRange> &ranges, const IpAddress &address)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const AddressRange &r) { return r.contains(address); });
}

}  // namespace kelmo
