#include "board/net/ip_address.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

struct RangeCase {
    const char *range;
    const char *address;
    bool inside;
};

const RangeCase kRanges[] = {
    {"10.0.0.0/8", "10.200.3.4", true},
    {"10.0.0.0/8", "11.0.0.1", false},
    {"10.1.2.3/8", "10.9.9.9", true},  // bits past the prefix do not count
    {"192.168.1.0/23", "192.168.0.255", true},
    {"192.168.1.0/23", "192.168.2.0", false},
    {"192.168.1.7", "192.168.1.7", true},
    {"192.168.1.7", "192.168.1.8", false},
    {"0.0.0.0/0", "203.0.113.9", true},
    {"0.0.0.0/0", "::1", false},  // families never mix
    {"127.0.0.1", "::ffff:127.0.0.1", true},  // a mapped address is the IPv4 caller
    {"::1", "::1", true},
    {"2001:db8::/32", "2001:db8:ffff::1", true},
    {"2001:db8::/33", "2001:db8:8000::1", false},
    {"fe80::/10", "febf::1", true},
    {"fe80::/10", "fec0::1", false},
    {"::/0", "10.0.0.1", false},
};

TEST(AddressRange, Contains)
{
    for (const RangeCase &c : kRanges) {
        auto range = parse_range(c.range);
        ASSERT_TRUE(range) << c.range << ": " << range.problem();
        auto address = parse_ip(c.address);
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(range->contains(*address), c.inside)
            << c.range << " " << c.address;
    }
}

TEST(AddressRange, RefusesWhatIsNoRange)
{
    for (const char *bad : {"", "10.0.0.0/", "10.0.0.0/33", "::1/129", "10.0.0.0/-1",
                            "10.0.0.0/8x", "10.0.0", "example.com", "10.0.0.0/8/8",
                            "[::1]", " 10.0.0.1", "::1/0128"})
        EXPECT_FALSE(parse_range(bad)) << bad;
}

TEST(AddressRange, ListsAreCommaSeparatedAndEveryPieceCounts)
{
    auto two = parse_ranges("10.0.0.0/8,::1");
    ASSERT_TRUE(two) << two.problem();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].text(), "10.0.0.0/8");
    EXPECT_EQ((*two)[1].text(), "::1/128");
    for (const char *bad : {"", ",", "10.0.0.0/8,", ",::1", "10.0.0.0/8,,::1", "10.0.0.0/8,x"}) {
        auto ranges = parse_ranges(bad);
        ASSERT_FALSE(ranges) << bad;
        EXPECT_NE(ranges.problem().find("bad address range"), std::string::npos) << ranges.problem();
    }
}

TEST(IpAddress, TextIsCanonical)
{
    EXPECT_EQ(parse_ip("::ffff:10.1.2.3")->text(), "10.1.2.3");
    EXPECT_EQ(parse_ip("2001:DB8:0:0::1")->text(), "2001:db8::1");
    EXPECT_FALSE(parse_ip("[::1]"));
    EXPECT_FALSE(parse_ip("1.2.3.4:80"));
}

TEST(IpAddress, PeersAsTheLogNamesThem)
{
    EXPECT_EQ(peer_address("10.0.0.1:4000")->text(), "10.0.0.1");
    EXPECT_EQ(peer_address("[2001:db8::1]:23")->text(), "2001:db8::1");
    EXPECT_EQ(peer_address("[::ffff:10.0.0.1]:23")->text(), "10.0.0.1");
    for (const char *bad : {"local", "2001:db8::1", "[10.0.0.1]:23", "host:23", ""})
        EXPECT_FALSE(peer_address(bad)) << bad;
    EXPECT_EQ(peer_text(*parse_ip("::1"), 23), "[::1]:23");
    EXPECT_EQ(peer_text(*parse_ip("10.0.0.1"), 4000), "10.0.0.1:4000");
}

}  // namespace
}  // namespace kelmo
