#include "board/web/same_origin.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

struct OriginCase {
    const char *origin;
    bool tls;
    bool board;
    const char *host = "";  // the request's Host header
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
    // The page opened by an address that is none of the names: the Host
    // the browser asked for is that address and port.
    {"http://192.0.2.2:8080", false, true, "192.0.2.2:8080"},
    {"https://192.0.2.2:8443", true, true, "192.0.2.2:8443"},
    {"http://192.0.2.2", false, true, "192.0.2.2:80"},         // the scheme's own port
    {"https://192.0.2.2", false, true, "192.0.2.2"},           // a TLS proxy in front
    {"http://[2001:DB8::2]:8080", false, true, "[2001:db8:0::2]:8080"},
    {"http://[::ffff:192.0.2.2]:8080", false, true, "192.0.2.2:8080"},
    {"http://192.0.2.2:8080", false, false, "192.0.2.2:8081"},  // another port's page
    {"http://192.0.2.2", false, false, "192.0.2.2:8080"},
    {"https://192.0.2.2", false, false, "192.0.2.2:80"},
    {"http://192.0.2.2:8080", false, false, "192.0.2.3:8080"},
    {"http://192.0.2.2:8080", false, false, "evil.example:8080"},
    {"http://192.0.2.2:8080", false, false, "192.0.2.2:8080x"},
    {"http://192.0.2.2:8080", false, false, ""},
    {"http://192.0.2.2:8080", true, false, "192.0.2.2:8080"},  // TLS page, plain origin
    {"http://192.0.2.2:8080/", false, false, "192.0.2.2:8080"},
    {"http://evil.example:8080", false, false, "evil.example:8080"},  // a name still needs naming
    {"http://[2001:db8::2]:8080", false, false, "2001:db8::2:8080"},
};

TEST(BoardOrigin, OnlyPagesUnderTheBoardsOwnNamesAreTaken)
{
    for (const OriginCase &c : kCases)
        EXPECT_EQ(board_origin(c.origin, kNames, c.tls, c.host), c.board)
            << "origin \"" << c.origin << "\", tls " << c.tls << ", host \"" << c.host << "\"";
    EXPECT_FALSE(board_origin("http://localhost", {}, false));
    EXPECT_TRUE(board_origin("http://[::1]:80", {"[::1]"}, false));  // a name given in brackets
    // A name no host can have never matches, whatever the sysop gave.
    EXPECT_FALSE(board_origin("http:///e", {"/e"}, false));
    EXPECT_FALSE(board_origin("http://a b", {"a b"}, false));
}

}  // namespace
}  // namespace kelmo
