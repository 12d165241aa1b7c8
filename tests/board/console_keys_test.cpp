#include <gtest/gtest.h>

#include <ostream>

#include "board/console/console_keys.h"
#include "kit/keys.h"

namespace kelmo {

void PrintTo(const ConsoleKey &k, std::ostream *os)
{
    *os << "{0x" << std::hex << k.key << std::dec << ", " << testing::PrintToString(k.bytes)
        << "}";
}

namespace {

using Events = std::vector<ConsoleKey>;

ConsoleKey key(KeyCode code, std::string bytes) { return {static_cast<uint16_t>(code), bytes}; }
ConsoleKey plain(std::string bytes) { return {0, bytes}; }
constexpr KeyCode f(int n) { return static_cast<KeyCode>(KEY_F1 + (n - 1) * 0x100); }
constexpr KeyCode alt(int scan_code) { return static_cast<KeyCode>(scan_code << 8); }

struct Case {
    std::string typed;
    Events events;      // after the input and then a pause
    bool waits = false;  // part of a sequence held until the pause
};

const std::string k16Unfinished = "\x1b[" + std::string(14, '1');
const std::string k16Whole = "\x1b[" + std::string(13, '1') + "~";

const Case kCases[] = {
    {"\x1b[A", {key(KEY_UP, "\x1b[A")}},
    {"\x1b[B", {key(KEY_DOWN, "\x1b[B")}},
    {"\x1b[C", {key(KEY_RIGHT, "\x1b[C")}},
    {"\x1b[D", {key(KEY_LEFT, "\x1b[D")}},
    {"\x1bOA", {key(KEY_UP, "\x1bOA")}},
    {"\x1bOB", {key(KEY_DOWN, "\x1bOB")}},
    {"\x1bOC", {key(KEY_RIGHT, "\x1bOC")}},
    {"\x1bOD", {key(KEY_LEFT, "\x1bOD")}},
    {"\x1b[H", {key(KEY_HOME, "\x1b[H")}},
    {"\x1b[1~", {key(KEY_HOME, "\x1b[1~")}},
    {"\x1b[7~", {key(KEY_HOME, "\x1b[7~")}},
    {"\x1bOH", {key(KEY_HOME, "\x1bOH")}},
    {"\x1b[F", {key(KEY_END, "\x1b[F")}},
    {"\x1b[4~", {key(KEY_END, "\x1b[4~")}},
    {"\x1b[8~", {key(KEY_END, "\x1b[8~")}},
    {"\x1bOF", {key(KEY_END, "\x1bOF")}},
    {"\x1b[5~", {key(KEY_PGUP, "\x1b[5~")}},
    {"\x1b[6~", {key(KEY_PGDN, "\x1b[6~")}},
    {"\x1bOP", {key(f(1), "\x1bOP")}},
    {"\x1bOQ", {key(f(2), "\x1bOQ")}},
    {"\x1bOR", {key(f(3), "\x1bOR")}},
    {"\x1bOS", {key(f(4), "\x1bOS")}},
    {"\x1b[11~", {key(f(1), "\x1b[11~")}},
    {"\x1b[12~", {key(f(2), "\x1b[12~")}},
    {"\x1b[13~", {key(f(3), "\x1b[13~")}},
    {"\x1b[14~", {key(f(4), "\x1b[14~")}},
    {"\x1b[15~", {key(f(5), "\x1b[15~")}},
    {"\x1b[17~", {key(f(6), "\x1b[17~")}},
    {"\x1b[18~", {key(f(7), "\x1b[18~")}},
    {"\x1b[19~", {key(f(8), "\x1b[19~")}},
    {"\x1b[20~", {key(f(9), "\x1b[20~")}},
    {"\x1b[21~", {key(f(10), "\x1b[21~")}},
    {"\x1b[[A", {key(f(1), "\x1b[[A")}},
    {"\x1b[[B", {key(f(2), "\x1b[[B")}},
    {"\x1b[[C", {key(f(3), "\x1b[[C")}},
    {"\x1b[[D", {key(f(4), "\x1b[[D")}},
    {"\x1b[[E", {key(f(5), "\x1b[[E")}},
    {"\x1b[1;2P", {key(KEY_SHIFT_F1, "\x1b[1;2P")}},
    {"\x1b[25~", {key(KEY_SHIFT_F1, "\x1b[25~")}},
    {"\x1b" "c", {key(KEY_ALT_C, "\x1b" "c")}},
    {"\x1b" "C", {key(KEY_ALT_C, "\x1b" "C")}},
    {"\x1bq", {key(alt(0x10), "\x1bq")}},
    {"\x1bP", {key(alt(0x19), "\x1bP")}},
    {"\x1bL", {key(alt(0x26), "\x1bL")}},
    {"\x1bz", {key(alt(0x2C), "\x1bz")}},
    {"\x1bm", {key(alt(0x32), "\x1bm")}},
    // Plain bytes around and between keys, one event each.
    {"ab", {plain("a"), plain("b")}},
    {"x\x1b[By", {plain("x"), key(KEY_DOWN, "\x1b[B"), plain("y")}},
    {"\x1b[A\x1b" "c\x1bOP", {key(KEY_UP, "\x1b[A"), key(KEY_ALT_C, "\x1b" "c"),
                              key(f(1), "\x1bOP")}},
    {"\r\x7f\xe9", {plain("\r"), plain("\x7f"), plain("\xe9")}},
    // Sequences nobody decodes pass whole.
    {"\x1b[2~", {plain("\x1b[2~")}},
    {"\x1b[3~", {plain("\x1b[3~")}},
    {"\x1b[1;5A", {plain("\x1b[1;5A")}},
    {"\x1b[1;3P", {plain("\x1b[1;3P")}},
    {"\x1b[Z", {plain("\x1b[Z")}},
    {"\x1bOx", {plain("\x1bOx")}},
    {"\x1b" "1", {plain("\x1b" "1")}},
    {"\x1b[[1~", {plain("\x1b[[1~")}},
    // A byte that cannot belong ends the sequence before it and is decoded anew.
    {"\x1b\r", {plain("\x1b"), plain("\r")}},
    {"\x1b\xe9", {plain("\x1b"), plain("\xe9")}},
    {"\x1b\x1b[A", {plain("\x1b"), key(KEY_UP, "\x1b[A")}},
    {"\x1b[\x1b[A", {plain("\x1b["), key(KEY_UP, "\x1b[A")}},
    {"\x1b[1\rz", {plain("\x1b[1"), plain("\r"), plain("z")}},
    {"\x1bO\r", {key(alt(0x18), "\x1bO"), plain("\r")}},
    // The pause gives out what waits.
    {"\x1b", {plain("\x1b")}, true},
    {"\x1b\x1b", {plain("\x1b"), plain("\x1b")}, true},
    {"a\x1b", {plain("a"), plain("\x1b")}, true},
    {"\x1b[", {plain("\x1b[")}, true},
    {"\x1b[[", {plain("\x1b[[")}, true},
    {"\x1b[1;", {plain("\x1b[1;")}, true},
    {"\x1bO", {key(alt(0x18), "\x1bO")}, true},
    // The held sequence is bounded.
    {k16Whole, {plain(k16Whole)}},
    {k16Unfinished, {plain(k16Unfinished)}},
    {k16Unfinished + "~\x1b[A", {plain(k16Unfinished), plain("~"), key(KEY_UP, "\x1b[A")}},
};

// Feeds chunks, then checks what waits and pauses.
Events decode(const std::vector<std::string_view> &chunks, bool waits)
{
    ConsoleKeyDecoder decoder;
    Events out;
    for (std::string_view chunk : chunks) decoder.push(chunk, out);
    EXPECT_EQ(decoder.pending(), waits);
    decoder.idle(out);
    EXPECT_FALSE(decoder.pending());
    return out;
}

TEST(ConsoleKeys, EachCaseWholeAndByteByByte)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        EXPECT_EQ(decode({c.typed}, c.waits), c.events);
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < c.typed.size(); ++i)
            bytes.push_back(std::string_view(c.typed).substr(i, 1));
        EXPECT_EQ(decode(bytes, c.waits), c.events);
    }
}

TEST(ConsoleKeys, AltLettersFollowThePcKeyboardRows)
{
    struct Row { std::string_view letters; int first_scan; };
    const Row rows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}};
    for (const Row &row : rows) {
        for (size_t i = 0; i < row.letters.size(); ++i) {
            const char lower = row.letters[i];
            const char upper = static_cast<char>(lower - 'a' + 'A');
            const KeyCode code = alt(row.first_scan + static_cast<int>(i));
            for (char letter : {lower, upper}) {
                const std::string typed = {'\x1b', letter};
                // Escape "O" may yet begin an SS3 sequence: it waits for the pause.
                EXPECT_EQ(decode({typed}, letter == 'O'), Events{key(code, typed)}) << letter;
            }
        }
    }
}

TEST(ConsoleKeys, APauseEndsAWaitingEscapeForGood)
{
    ConsoleKeyDecoder decoder;
    Events out;
    decoder.push("\x1b", out);
    EXPECT_TRUE(out.empty());
    decoder.idle(out);
    decoder.push("[A", out);
    EXPECT_EQ(out, (Events{plain("\x1b"), plain("["), plain("A")}));
    EXPECT_FALSE(decoder.pending());
}

TEST(ConsoleKeys, EventsAreAppendedToWhatTheCallerHolds)
{
    ConsoleKeyDecoder decoder;
    Events out{plain("q")};
    decoder.push("\x1b[", out);
    decoder.push("5~", out);
    EXPECT_EQ(out, (Events{plain("q"), key(KEY_PGUP, "\x1b[5~")}));
}

}  // namespace
}  // namespace kelmo
