#include <gtest/gtest.h>

#include "board/nodes/listener.h"

namespace kelmo {
namespace {

TEST(ListenAddress, TheLastColonSplitsAndBracketsComeOff)
{
    const struct {
        const char *text, *host, *port;
    } cases[] = {
        {"127.0.0.1:2323", "127.0.0.1", "2323"},
        {"[::1]:23", "::1", "23"},
        {"::1:23", "::1", "23"},
        {"0.0.0.0:0", "0.0.0.0", "0"},
        {"[::]:65535", "::", "65535"},
    };
    for (const auto &c : cases) {
        auto address = parse_listen_address(c.text);
        ASSERT_TRUE(address) << c.text << ": " << address.problem();
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

TEST(ListenAddress, WhatIsNotAnAddressAndPortIsNamed)
{
    const struct {
        const char *text, *says;
    } cases[] = {
        {"2323", "bad address \"2323\""},
        {":2323", "bad address \":2323\""},
        {"127.0.0.1:", "bad address \"127.0.0.1:\""},
        {"127.0.0.1:65536", "bad port \"65536\""},
        {"127.0.0.1:telnet", "bad port \"telnet\""},
        {"127.0.0.1:-1", "bad port \"-1\""},
        {"127.0.0.1:0000023", "bad port \"0000023\""},
    };
    for (const auto &c : cases) {
        auto address = parse_listen_address(c.text);
        ASSERT_FALSE(address) << c.text;
        EXPECT_EQ(address.problem().rfind(c.says, 0), 0u) << address.problem();
        EXPECT_NE(address.problem().find("give ADDR:PORT"), std::string::npos) << address.problem();
    }
}

}  // namespace
}  // namespace kelmo
