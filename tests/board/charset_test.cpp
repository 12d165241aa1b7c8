#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "board/charset.h"
#include "board/link/charset_link.h"

namespace kelmo {
namespace {

TEST(Charset, HighBytesBecomeTheirPcGlyphsAndTheRestStays)
{
    struct Case { std::string cp437; std::string utf8; };
    const Case cases[] = {
        {"plain \x1b[1;33m text\r\n", "plain \x1b[1;33m text\r\n"},
        {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},
        {"\xb0\xb1\xb2\xdb", "\u2591\u2592\u2593\u2588"},
        {"\x80\xe9\xff", "\u00c7\u0398\u00a0"},
        {"\xfb\xfe", "\u221a\u25a0"},
    };
    for (const Case &c : cases) EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8);
    // Every high byte, after ASCII runs of every length around a word's.
    std::string all;
    for (int high = 0x80; high <= 0xFF; ++high)
        all += std::string(high % 18, 'a') + static_cast<char>(high);
    EXPECT_EQ(Utf8ToCp437().push(cp437_to_utf8(all)), all);
}

TEST(Charset, Utf8BecomesThePcSetWholeAndByteByByte)
{
    struct Case { std::string utf8; std::string cp437; };
    const Case cases[] = {
        {"plain \x1b[0m\r\n", "plain \x1b[0m\r\n"},
        {"\u2554\u2550\u2557 \u00e9", "\xc9\xcd\xbb \x82"},
        {"\u263a\U0001F600", "??"},       // not in the set
        {"\xe2\x95x\xff", "?x?"},        // cut short, not UTF-8
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8ToCp437().push(c.utf8), c.cp437) << c.utf8;
        Utf8ToCp437 split;
        std::string got;
        for (char b : c.utf8) got += split.push(std::string_view(&b, 1));
        EXPECT_EQ(got, c.cp437) << c.utf8;
    }
}

TEST(Charset, TextIsInThePcSetExactlyOnlyWhenWellFormedAndWhollyThere)
{
    struct Case { std::string utf8; bool utf8_ok; std::optional<std::string> cp437; };
    const Case cases[] = {
        {"Ann ?", true, "Ann ?"},
        {"\u00C5ngstr\u00F6m", true, "\x8Fngstr\x94m"},
        {"\u263A", true, std::nullopt},         // not in the set
        {"Caf\xC3", false, std::nullopt},       // cut short at the end
        {"\xC3(", false, std::nullopt},         // cut short inside
        {"\xE9t\xE9", false, std::nullopt},     // Latin-1
        {"\xC0\xAF", false, std::nullopt},      // overlong
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_utf8(c.utf8), c.utf8_ok) << c.utf8;
        EXPECT_EQ(exactly_cp437(c.utf8), c.cp437) << c.utf8;
    }
}

TEST(Charset, KeysBecomeUtf8FromEitherSetWholeAndByteByByte)
{
    struct Case { Charset from; std::string keys; std::string utf8; };
    const Case cases[] = {
        {Charset::cp437, "Zo\x89 \x8Fngstr\x94m", "Zo\u00EB \u00C5ngstr\u00F6m"},
        {Charset::cp437, "\x1b[A\r\x7f", "\x1b[A\r\x7f"},
        {Charset::utf8, "caf\u00E9 \u263A\U0001F600\x1b[B", "caf\u00E9 \u263A\U0001F600\x1b[B"},
        {Charset::utf8, "\xC3(", "?("},                 // cut short
        {Charset::utf8, "\xE9t\xFF", "?t?"},            // Latin-1, not UTF-8
        {Charset::utf8, "\xC0\xAF\xE0\x80\xAF", "?????"}, // overlong forms
        {Charset::utf8, "\xED\xA0\x80\xF4\x90\x80\x80", "???????"},  // a surrogate, beyond U+10FFFF
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KeysToUtf8(c.from).push(c.keys), c.utf8) << c.keys;
        KeysToUtf8 split(c.from);
        std::string got;
        for (char b : c.keys) got += split.push(std::string_view(&b, 1));
        EXPECT_EQ(got, c.utf8) << c.keys;
        EXPECT_TRUE(is_utf8(got));
    }
}

// A caller with all of bytes sent already, giving as much as it is asked.
struct Typed : CallerLink {
    std::string bytes;
    std::vector<size_t> asked;
    bool receive(std::string &in, size_t max, std::chrono::microseconds) override
    {
        asked.push_back(max);
        const size_t n = std::min(max, bytes.size());
        in.append(bytes, 0, n);
        bytes.erase(0, n);
        return true;
    }
    bool send(std::string_view) override { return true; }
};

TEST(CharsetLink, KeysComeAsUtf8WithinMaxWholeWhenACharacterFits)
{
    struct Case {
        Charset charset;
        std::string typed;
        size_t max;
        std::vector<std::string> received;
        std::vector<size_t> asked;  // of the caller
    };
    const Case cases[] = {
        {Charset::utf8, "ab\xE2\x98\xBA" "c", 3, {"ab", "\xE2\x98\xBA", "c"}, {3, 3}},
        {Charset::utf8, "\xE2\x98\xBA", 1, {"\xE2", "\x98", "\xBA"}, {1, 1, 1}},
        // A PC byte grows to three at most: no more is read than max holds.
        {Charset::cp437, "\x82x", 1, {"\xC3", "\xA9", "x"}, {1, 1}},
        {Charset::cp437, "\xC9\xCD\xBB", 6, {"\xE2\x95\x94\xE2\x95\x90", "\xE2\x95\x97"}, {2, 2}},
    };
    for (const Case &c : cases) {
        Typed caller;
        caller.bytes = c.typed;
        CharsetLink link(caller, c.charset);
        std::vector<std::string> received;
        for (int i = 0; i < 8; ++i) {
            std::string in;
            ASSERT_TRUE(link.receive(in, c.max, {}));
            if (!in.empty()) received.push_back(in);
        }
        EXPECT_EQ(received, c.received) << c.typed;
        caller.asked.erase(std::remove(caller.asked.begin(), caller.asked.end(), 0u), caller.asked.end());
        caller.asked.resize(std::min(caller.asked.size(), c.asked.size()));
        EXPECT_EQ(caller.asked, c.asked) << c.typed;
    }
}

}  // namespace
}  // namespace kelmo
