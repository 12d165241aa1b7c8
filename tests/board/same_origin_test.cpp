#include "board/web/same_origin.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

struct OriginCase {
    const char *origin;
    bool tls;
    bool board;
};

// The board's names: as --web-host gives them, or by default.
const std::vector<std::string> kNames = {"127.0.0.1", "localhost", "BBS.Example.com", "::1"};

const OriginCase kCases[] = {
    {"http://127.0.0.1:8080", false, true},
    {"HTTP://BBS.EXAMPLE.COM", false, true},
    {"https://bbs.example.com", false, true},  // a TLS proxy in front
    {"https://bbs.example.com:8443", true, true},
    {"http://bbs.example.com", true, false},   // TLS page, plain origin
    {"http://localhost:80", false, true},
    {"http://[::1]:8080", false, true},
    {"http://[::1]", false, true},
    {"http://evil.example:8080", false, false},  // a name that resolves to the board
    {"http://bbs.example.com.evil.example", false, false},
    {"http://evil.bbs.example.com", false, false},
    {"http://bbs.example.com/", false, false},
    {"http://bbs.example.com:", false, false},
    {"http://bbs.example.com:80x", false, false},
    {"http://user@bbs.example.com", false, false},
    {"http://[::1", false, false},
    {"http://[::1]x", false, false},
    {"ws://bbs.example.com", false, false},
    {"file://", false, false},
    {"null", false, false},
    {"", false, false},
    {"http://", false, false},
    {"bbs.example.com", false, false},
};

TEST(BoardOrigin, OnlyPagesUnderTheBoardsOwnNamesAreTaken)
{
    for (const OriginCase &c : kCases)
        EXPECT_EQ(board_origin(c.origin, kNames, c.tls), c.board)
            << "origin \"" << c.origin << "\", tls " << c.tls;
    EXPECT_FALSE(board_origin("http://localhost", {}, false));
    EXPECT_TRUE(board_origin("http://[::1]:80", {"[::1]"}, false));  // a name given in brackets
    // A name no host can have never matches, whatever the sysop gave.
    EXPECT_FALSE(board_origin("http:///e", {"/e"}, false));
    EXPECT_FALSE(board_origin("http://a b", {"a b"}, false));
}

}  // namespace
}  // namespace kelmo
