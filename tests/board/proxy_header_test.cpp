/*
 * Feeds PROXY protocol headers, version 1 text and version 2 binary, to ProxyHeaderDecoder and
 * checks its verdict. A table pairs header bytes with the expected status and source address, and
 * one test replays each row in several split sizes. What matters besides the verdict is how many
 * bytes push() reports as taken, since the bytes behind a header belong to the caller's own
 * stream. A final test covers pushes that arrive after the decision.
 */
#include "board/net/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmo {
namespace {

using Status = ProxyHeaderDecoder::Status;

// Builds a version 2 header: 12 signature bytes, version and command, family, a two-byte length
// with the high byte first, then the body. Command 1 gives 0x21, and a 12-byte body gives the
// length bytes 0 and 12.
std::string v2(uint8_t command, uint8_t family, std::string body)
{
    // The explicit length is needed because the signature contains a zero byte, where a plain C
    // string would end after four characters.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += char(0x20 | command);
    h += char(family);
    h += char(body.size() >> 8);
    h += char(body.size() & 0xff);
    return h + body;
}

// Takes ints so that values above 127 can be listed without a narrowing error; zeros are appended
// like other bytes.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

// Source address, destination address, source port, destination port: 4 + 4 + 2 + 2 bytes. The
// source port is 0x9c40, which is 40000.
const std::string kInet4 = bytes({203, 0, 113, 9, 10, 0, 0, 1, 0x9c, 0x40, 0x09, 0x1b});
// The same order with 16-byte addresses, 36 bytes in all; the source port 0x3039 is 12345.
const std::string kInet6 = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x30, 0x39, 0, 23});

struct HeaderCase {
    const char *what;
    std::string header;
    Status status;
    std::string source;  // "ADDR port", or "" for none
};

// "more" means the bytes so far could still become a valid header; "bad" means no further input
// can help. So 15 of the 16 fixed version 2 bytes give more, while an IPv6 family with a complete
// 12-byte body is bad, as its addresses need 36. An endless version 1 line must also turn bad
// instead of waiting forever. A header can be done without a source, as UNKNOWN and LOCAL are.
const HeaderCase kHeaders[] = {
    {"v1 IPv4", "PROXY TCP4 203.0.113.9 10.0.0.1 40000 2323\r\n", Status::done, "203.0.113.9 40000"},
    {"v1 IPv6", "PROXY TCP6 2001:db8::7 ::1 12345 23\r\n", Status::done, "2001:db8::7 12345"},
    {"v1 mapped", "PROXY TCP6 ::ffff:1.2.3.4 ::1 1 23\r\n", Status::done, "1.2.3.4 1"},
    {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Status::done, ""},
    {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::1 1 2\r\n", Status::done, ""},
    {"v1 truncated", "PROXY TCP4 203.0.113.9 10.0.0.1 40000", Status::more, ""},
    {"v1 no CR", "PROXY TCP4 203.0.113.9 10.0.0.1 40000 2323\n", Status::more, ""},
    {"v1 bad signature", "PROXI TCP4 1.2.3.4 1.2.3.4 1 2\r\n", Status::bad, ""},
    {"plain telnet bytes", "hello\r\n", Status::bad, ""},
    {"v1 family mismatch", "PROXY TCP4 2001:db8::7 ::1 1 2\r\n", Status::bad, ""},
    {"v1 IPv4 as TCP6", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", Status::bad, ""},
    {"v1 port too big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", Status::bad, ""},
    {"v1 port with sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n", Status::bad, ""},
    {"v1 missing port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", Status::bad, ""},
    {"v1 UDP", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", Status::bad, ""},
    {"v1 too long", "PROXY TCP4 " + std::string(120, '1'), Status::bad, ""},
    {"v2 IPv4", v2(1, 0x11, kInet4), Status::done, "203.0.113.9 40000"},
    {"v2 IPv6", v2(1, 0x21, kInet6), Status::done, "2001:db8::7 12345"},
    {"v2 IPv4 with TLVs", v2(1, 0x11, kInet4 + bytes({0x04, 0, 3, 'a', 'b', 'c'})), Status::done,
     "203.0.113.9 40000"},
    {"v2 LOCAL", v2(0, 0x00, ""), Status::done, ""},
    {"v2 LOCAL with body", v2(0, 0x11, kInet4), Status::done, ""},
    {"v2 unix family", v2(1, 0x31, std::string(216, 'x')), Status::done, ""},
    {"v2 truncated", v2(1, 0x11, kInet4).substr(0, 20), Status::more, ""},
    {"v2 fixed part only", v2(1, 0x21, kInet6).substr(0, 15), Status::more, ""},
    {"v2 addresses cut short", v2(1, 0x21, kInet4), Status::bad, ""},
    {"v2 bad signature", "\r\n\r\n\0\r\nQUIT\r" + v2(1, 0x11, kInet4).substr(12), Status::bad, ""},
    {"v2 version 1 byte", v2(1, 0x11, kInet4).replace(12, 1, "\x11"), Status::bad, ""},
    {"v2 unknown command", v2(2, 0x11, kInet4), Status::bad, ""},
};

std::string source_text(const ProxyHeaderDecoder &d)
{
    // Tests the optional source before reading it, so a header without an address compares equal
    // to "".
    if (!d.source()) return "";
    return d.source()->address.text() + " " + std::to_string(d.source()->port);
}

// Pushed whole, byte by byte and in threes: the same outcome, and the
// decoder takes the header's bytes exactly, never the caller's after it.
TEST(ProxyHeader, DecodesInAnySplit)
{
    const std::string after = "\xff\xfb\x18typed";
    for (const HeaderCase &c : kHeaders) {
        for (size_t piece : {size_t(0), size_t(1), size_t(3)}) {
            ProxyHeaderDecoder d;
            // Only complete headers get trailing bytes; added to a truncated one they would be
            // read as its continuation.
            const std::string input = c.header + (c.status == Status::done ? after : "");
            size_t taken = 0;
            // Stops as soon as the decoder has decided. The position moves by the bytes offered,
            // not by those taken, so any byte refused while more is still wanted would show up as
            // a short total. For the 16-byte LOCAL header in threes, the sixth push offers 3 bytes
            // and must take 1.
            for (size_t at = 0; at < input.size() && d.status() == Status::more;) {
                const size_t n = piece == 0 ? input.size() : std::min(piece, input.size() - at);
                const size_t t = d.push(std::string_view(input).substr(at, n));
                EXPECT_LE(t, n);
                taken += t;
                at += n;
            }
            const std::string where = std::string(c.what) + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(d.status(), c.status) << where << ": " << d.problem();
            EXPECT_EQ(source_text(d), c.source) << where;
            if (c.status == Status::done) {
                EXPECT_EQ(taken, c.header.size()) << where;
            }
            if (c.status == Status::bad) {
                EXPECT_NE(d.problem().find("PROXY"), std::string::npos) << where;
            }
        }
    }
}

TEST(ProxyHeader, TakesNothingOnceDecided)
{
    ProxyHeaderDecoder d;
    // The first line is 15 bytes with its CR LF; the second header in the same push must be left
    // alone, and its address must not become the source.
    EXPECT_EQ(d.push("PROXY UNKNOWN\r\nPROXY TCP4 1.2.3.4 1.2.3.4 1 2\r\n"), 15u);
    EXPECT_EQ(d.push("more"), 0u);
    EXPECT_EQ(d.status(), Status::done);
    EXPECT_FALSE(d.source());
}

}  // namespace
}  // namespace kelmo
