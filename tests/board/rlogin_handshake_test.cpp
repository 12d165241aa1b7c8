/*
 * Feeds byte strings to the reader of an rlogin opening and to the filter that takes window
 * messages out of the keys after it. Both tests are driven by tables and repeat each row with
 * pieces of several sizes, so what the classes remember between pushes is tested along with the
 * parsing. The handshake reports how many bytes it took, which lets a caller hand the rest on as
 * typed input.
 */
#include "board/net/rlogin_handshake.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmo {
namespace {

using namespace std::string_literals;
using Status = RloginHandshake::Status;

struct HandshakeCase {
    const char *what;
    std::string bytes;
    bool ended;  // the connection closed after bytes
    Status status;
    // Searched for as a substring, so an empty string matches whatever was found and leaves the
    // status as the real check.
    const char *found;  // "client|server|terminal|speed" or a word of the problem
};

// Rows with ended set must be refused because input stopped; the others are decided by bytes
// alone. The terminal field splits at its slash, xterm/38400 giving xterm and 38400. Names of 64
// and 65 bytes stand on either side of the limit.
const HandshakeCase kHandshakes[] = {
    {"full", "\0ann\0Ann Smith\0xterm/38400\0"s, false, Status::done, "ann|Ann Smith|xterm|38400"},
    {"no speed", "\0ann\0Ann\0ansi\0"s, false, Status::done, "ann|Ann|ansi|"},
    {"empty terminal", "\0\0Ann\0\0"s, false, Status::done, "|Ann||"},
    {"cut off", "\0ann\0Ann"s, false, Status::more, ""},
    {"no terminal type", "\0ann\0Ann\0"s, true, Status::bad, "no terminal type"},
    {"no server user", "\0ann\0"s, true, Status::bad, "no server user"},
    {"nothing", ""s, true, Status::bad, "nothing came"},
    {"no opening NUL", "ann\0Ann\0xterm\0"s, false, Status::bad, "NUL"},
    {"name too long", "\0ann\0"s + std::string(65, 'x') + "\0xterm\0"s, false, Status::bad,
     "server user longer than 64"},
    {"longest name", "\0ann\0"s + std::string(64, 'x') + "\0xterm\0"s, false, Status::done, ""},
};

std::string found(const RloginHandshake &h)
{
    if (h.status() == Status::bad) return h.problem();
    const RloginHello &x = h.hello();
    return x.client_user + "|" + x.server_user + "|" + x.terminal_type + "|" + x.speed;
}

TEST(RloginHandshake, ReadsTheThreeFieldsInAnySplit)
{
    // A cursor key typed right behind the handshake. With pieces of 5 or 1000 it can share a push
    // with the last NUL, and push must not count it as taken; in the cut-off case it merely
    // lengthens the unfinished name.
    const std::string typed = "\x1b[A";
    for (const HandshakeCase &c : kHandshakes) {
        for (size_t piece : {size_t(1), size_t(5), size_t(1000)}) {
            RloginHandshake h;
            const std::string input = c.ended ? c.bytes : c.bytes + typed;
            size_t taken = 0;
            for (size_t at = 0; at < input.size(); at += piece)
                taken += h.push(std::string_view(input).substr(at, piece));
            if (c.ended) h.end();
            const std::string where = std::string(c.what) + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(h.status(), c.status) << where;
            EXPECT_NE(found(h).find(c.found), std::string::npos) << where << ": " << found(h);
            if (c.status == Status::done) {
                EXPECT_EQ(taken, c.bytes.size()) << where;
            }
        }
    }
}

// Two 0xFF bytes and "ss" open the message, then come rows and columns, high byte first: 0x0019 is
// 25 and 0x0050 is 80. The four zero bytes after them belong to the message and must not come out
// as keys.
const std::string kWindow = "\xff\xffss\x00\x19\x00\x50\x00\x00\x00\x00"s;

struct InputCase {
    const char *what;
    std::string in;
    std::string keys;
    bool window;
};

// Literals are broken after \xff where a or b follows, as those letters would be read as more hex
// digits. In "FF before a window" three 0xFF come in a row: the first is a key and the other two
// open the message.
const InputCase kInputs[] = {
    {"plain keys", "ab\r", "ab\r", false},
    {"window alone", kWindow, "", true},
    {"between keys", "a" + kWindow + "b", "ab", true},
    {"lone FF kept", "\xff" "a\xff\xff" "b", "\xff" "a\xff\xff" "b", false},
    {"FF before a window", "\xff" + kWindow + "c", "\xff" "c", true},
    {"look-alike", "\xff\xffsx", "\xff\xffsx", false},
};

TEST(RloginInput, TakesOutWindowMessagesInAnySplit)
{
    for (const InputCase &c : kInputs) {
        for (size_t piece : {size_t(1), size_t(3), size_t(1000)}) {
            RloginInput input;
            std::string keys;
            for (size_t at = 0; at < c.in.size(); at += piece)
                keys += input.push(std::string_view(c.in).substr(at, piece));
            const std::string where = std::string(c.what) + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(keys, c.keys) << where;
            // Asserted, not just expected, because the lines below dereference the window.
            ASSERT_EQ(input.window().has_value(), c.window) << where;
            if (c.window) {
                EXPECT_EQ(input.window()->rows, 25);
                EXPECT_EQ(input.window()->columns, 80);
            }
        }
    }
}

TEST(RloginInput, HoldsAStartUntilItIsDecided)
{
    RloginInput input;
    // The last three bytes could still open a window message, so they are held back. The q rules
    // that out, and all four then come out in order.
    EXPECT_EQ(input.push("x\xff\xffs"), "x");
    EXPECT_EQ(input.push("q"), "\xff\xffsq");
}

}  // namespace
}  // namespace kelmo
