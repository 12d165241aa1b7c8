#include "board/web/same_origin.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

struct OriginCase {
    const char *origin;
    const char *host;
    bool tls;
    bool same;
};

const OriginCase kCases[] = {
    {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
    {"HTTP://BBS.Example.COM", "bbs.example.com", false, true},
    {"https://bbs.example.com", "bbs.example.com", false, true},  // a TLS proxy in front
    {"https://bbs.example.com", "bbs.example.com", true, true},
    {"http://bbs.example.com", "bbs.example.com", true, false},   // TLS page, plain origin
    {"http://bbs.example.com:80", "bbs.example.com", false, true},
    {"https://bbs.example.com", "bbs.example.com:443", true, true},
    {"http://bbs.example.com:443", "bbs.example.com", false, false},
    {"http://127.0.0.1:8081", "127.0.0.1:8080", false, false},
    {"http://evil.example", "bbs.example.com", false, false},
    {"http://bbs.example.com.evil.example", "bbs.example.com", false, false},
    {"http://bbs.example.com/", "bbs.example.com", false, false},
    {"http://[::1]:8080", "[::1]:8080", false, true},
    {"ws://bbs.example.com", "bbs.example.com", false, false},
    {"file://", "bbs.example.com", false, false},
    {"null", "bbs.example.com", false, false},
    {"", "bbs.example.com", false, false},
    {"http://", "", false, false},
    {"bbs.example.com", "bbs.example.com", false, false},
};

TEST(SameOrigin, OnlyThePagesOwnOriginIsTaken)
{
    for (const OriginCase &c : kCases)
        EXPECT_EQ(same_origin(c.origin, c.host, c.tls), c.same)
            << "origin \"" << c.origin << "\", host \"" << c.host << "\", tls " << c.tls;
}

}  // namespace
}  // namespace kelmo
