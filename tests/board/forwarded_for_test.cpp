#include "board/web/forwarded_for.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

struct ForwardedCase {
    const char *peer;
    const char *forwarded;
    const char *x_forwarded_for;
    const char *caller;  // nullptr: the connection's own address stands
};

const ForwardedCase kCases[] = {
    {"10.0.0.5", "", "203.0.113.9", "203.0.113.9"},
    {"10.0.0.5", "", "203.0.113.9, 10.0.0.7", "203.0.113.9"},       // a second trusted hop
    {"10.0.0.5", "", "198.51.100.1, 203.0.113.9", "203.0.113.9"},   // the nearest untrusted hop
    {"10.0.0.5", "", "2001:db8::1", "[2001:db8::1]"},
    {"10.0.0.5", "for=203.0.113.9;proto=https", "", "203.0.113.9"},
    {"10.0.0.5", "For=\"[2001:db8::1]:4711\"", "", "[2001:db8::1]:4711"},
    {"10.0.0.5", "for=198.51.100.1, for=10.0.0.7", "203.0.113.9", "198.51.100.1"},  // Forwarded wins
    {"10.0.0.5", "for=unknown", "203.0.113.9", nullptr},
    {"10.0.0.5", "", "10.0.0.7", nullptr},                   // only proxies
    {"10.0.0.5", "", "", nullptr},
    {"10.0.0.5", "", "bbs.example.com", nullptr},
    {"10.0.0.5", "", "203.0.113.9:99999", nullptr},
    {"10.0.0.5", "", "203.0.113.9, junk", nullptr},         // the nearest hop cannot be read
    {"198.51.100.7", "", "203.0.113.9", nullptr},           // not from a trusted proxy
    {"198.51.100.7", "for=203.0.113.9", "", nullptr},
};

TEST(ForwardedFor, OnlyTrustedProxiesNameTheCaller)
{
    const std::vector<AddressRange> trusted = {*parse_range("10.0.0.0/24")};
    for (const ForwardedCase &c : kCases) {
        auto got = forwarded_caller(*parse_ip(c.peer), c.forwarded, c.x_forwarded_for, trusted);
        const std::string where = std::string(c.peer) + " / " + c.forwarded + " / " + c.x_forwarded_for;
        if (c.caller == nullptr) {
            EXPECT_EQ(got, std::nullopt) << where;
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c.caller)) << where;
        }
    }
}

}  // namespace
}  // namespace kelmo
