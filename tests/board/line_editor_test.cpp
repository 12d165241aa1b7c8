#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/logon/line_editor.h"

namespace kelmo {
namespace {

using namespace std::string_literals;

// Everything a run of typing leaves: the lines ended, the one still being
// typed, and all that was echoed.
struct Outcome {
    std::vector<std::string> lines;
    std::string typing;
    std::string echo;
    friend bool operator==(const Outcome &, const Outcome &) = default;
};

void PrintTo(const Outcome &o, std::ostream *os)
{
    *os << testing::PrintToString(o.lines) << " typing " << testing::PrintToString(o.typing)
        << " echo " << testing::PrintToString(o.echo);
}

struct Case {
    std::string typed;
    std::size_t max_length;
    char mask;
    Outcome outcome;
};

const Case kCases[] = {
    {"ann\r", 8, 0, {{"ann"}, "", "ann\r\n"}},
    {"ann\n", 8, 0, {{"ann"}, "", "ann\r\n"}},
    {"ann\r\n", 8, 0, {{"ann"}, "", "ann\r\n"}},
    {"\r\n", 8, 0, {{""}, "", "\r\n"}},
    {"ann\r\r", 8, 0, {{"ann", ""}, "", "ann\r\n\r\n"}},
    {"ann\n\n", 8, 0, {{"ann", ""}, "", "ann\r\n\r\n"}},
    {"ann\n\r\n", 8, 0, {{"ann", ""}, "", "ann\r\n\r\n"}},
    {"ab\r\ncd\r\n", 8, 0, {{"ab", "cd"}, "", "ab\r\ncd\r\n"}},
    {"ab\rcd", 8, 0, {{"ab"}, "cd", "ab\r\ncd"}},
    {"abc", 8, 0, {{}, "abc", "abc"}},
    // Taking back.
    {"ab\bc\r", 8, 0, {{"ac"}, "", "ab\b \bc\r\n"}},
    {"ab\x7f\x7f\x7f\r", 8, 0, {{""}, "", "ab\b \b\b \b\r\n"}},
    {"\b\x7f\r", 8, 0, {{""}, "", "\r\n"}},
    // Control bytes are ignored, the rest of an escape sequence is typed.
    {"a\tb\x01\0c\x1b\r"s, 8, 0, {{"abc"}, "", "abc\r\n"}},
    {"a\x1b[Ab\r", 8, 0, {{"a[Ab"}, "", "a[Ab\r\n"}},
    // Keys come as UTF-8 and are echoed in the PC set ('?' for what it
    // lacks); C1 controls and bytes that are not UTF-8 are ignored.
    {"\xc3\xa9t\xe2\x98\xba\r", 8, 0, {{"\xc3\xa9t\xe2\x98\xba"}, "", "\x82t?\r\n"}},
    {"a\xc2\x9b" "b\xe9\xff\xe2\x98" "c\r", 8, 0, {{"abc"}, "", "abc\r\n"}},
    {"a\xc3\xa9\b\xe2\x98\xba\x7f\r", 8, 0, {{"a"}, "", "a\x82\b \b?\b \b\r\n"}},
    {"abcdefg\xc3\xa9h\r", 8, 0, {{"abcdefgh"}, "", "abcdefgh\r\n"}},  // only whole ones fit
    {"\xc3\xa9\xe2\x98\xba\r", 8, '*', {{"\xc3\xa9\xe2\x98\xba"}, "", "**\r\n"}},
    // Room for max_length characters.
    {"123456789\r", 8, 0, {{"12345678"}, "", "12345678\r\n"}},
    {"123456789\b9\r", 8, 0, {{"12345679"}, "", "12345678\b \b9\r\n"}},
    {"", 0, 0, {{}, "", ""}},
    {"a\r", 0, 0, {{""}, "", "\r\n"}},
    // Masked.
    {"pw\bx\r", 8, '*', {{"px"}, "", "**\b \b*\r\n"}},
    {"123456789\r", 8, '*', {{"12345678"}, "", "********\r\n"}},
    {"\b\r", 8, '*', {{""}, "", "\r\n"}},
};

// Types chunks into one editor, which begins a new line each time one ends.
Outcome type(const Case &c, const std::vector<std::string_view> &chunks)
{
    LineEditor editor(c.max_length, c.mask);
    Outcome outcome;
    for (std::string_view chunk : chunks) {
        while (!chunk.empty()) {
            std::size_t consumed = 0;
            if (editor.push(chunk, outcome.echo, consumed)) {
                outcome.lines.push_back(editor.line());
                editor.begin(c.max_length, c.mask);
            }
            EXPECT_GT(consumed, 0u);
            if (consumed == 0) return outcome;
            chunk.remove_prefix(consumed);
        }
    }
    outcome.typing = editor.line();
    return outcome;
}

TEST(LineEditor, EachCaseWholeAndByteByByte)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        EXPECT_EQ(type(c, {c.typed}), c.outcome);
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < c.typed.size(); ++i)
            bytes.push_back(std::string_view(c.typed).substr(i, 1));
        EXPECT_EQ(type(c, bytes), c.outcome);
    }
}

TEST(LineEditor, BytesAfterTheLineAreLeft)
{
    struct Consumed { std::string typed; std::size_t consumed; bool done; };
    const Consumed cases[] = {
        {"bob\rsecret", 4, true},
        {"bob\r\nsecret", 5, true},
        {"bob\n\nsecret", 4, true},
        {"bob\r\r", 4, true},
        {"bob", 3, false},
    };
    for (const Consumed &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        LineEditor editor(35, 0);
        std::string echo;
        std::size_t consumed = 0;
        EXPECT_EQ(editor.push(c.typed, echo, consumed), c.done);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(editor.line(), "bob");
    }
}

TEST(LineEditor, AnEndedLineTakesNothingMore)
{
    LineEditor editor(35, 0);
    std::string echo;
    std::size_t consumed = 0;
    ASSERT_TRUE(editor.push("bob\r", echo, consumed));
    echo.clear();
    EXPECT_TRUE(editor.push("x\b\r", echo, consumed));
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(echo, "");
    EXPECT_EQ(editor.line(), "bob");
}

TEST(LineEditor, NameThenPasswordWithTheLfOfTheNamesCrArrivingLate)
{
    LineEditor editor(35, 0);
    std::string echo;
    std::size_t consumed = 0;
    ASSERT_TRUE(editor.push("Ann Smith\r", echo, consumed));
    EXPECT_EQ(editor.line(), "Ann Smith");
    editor.begin(4, '*');
    EXPECT_EQ(editor.line(), "");
    EXPECT_FALSE(editor.push("\n", echo, consumed));
    EXPECT_TRUE(editor.push("secret\r", echo, consumed));
    EXPECT_EQ(editor.line(), "secr");
    EXPECT_EQ(echo, "Ann Smith\r\n****\r\n");
}

}  // namespace
}  // namespace kelmo
