#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/terminal_output.h"
#include "tests/support/recording_host.h"

namespace kelmo::test {
namespace {

// The host calls of one routine run as a module.
std::vector<Call> calls_of_run(const std::function<void()> &routine)
{
    RecordingHost host;
    host.run(routine);
    return host.calls();
}

std::vector<Call> printed(const std::string &text)
{
    if (text.empty()) return {};
    return {print(text)};
}

struct TextCase {
    int16_t a;
    int16_t b;
    std::string text;  // "" when nothing is sent
};

TEST(SetColour, SendsThePaletteTextOfTheIndexAndNothingOutsideZeroToFifteen)
{
    const TextCase cases[] = {
        {0, 0, "\x1b[0;30m"},
        {1, 0, "\x1b[0;34m"},
        {2, 0, "\x1b[0;32m"},
        {3, 0, "\x1b[0;36m"},
        {4, 0, "\x1b[0;31m"},
        {5, 0, "\x1b[0;35m"},
        {6, 0, "\x1b[0;33m"},
        {7, 0, "\x1b[0;37m"},
        {8, 0, "\x1b[1;30m"},
        {9, 0, "\x1b[1;34m"},
        {10, 0, "\x1b[1;32m"},
        {11, 0, "\x1b[1;36m"},
        {12, 0, "\x1b[1;31m"},
        {13, 0, "\x1b[1;35m"},
        {14, 0, "\x1b[1;33m"},
        {15, 0, "\x1b[1;37m"},
        {16, 0, ""},
        {-1, 0, ""},
        {255, 0, ""},
        {-32768, 0, ""},
        {32767, 0, ""},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(calls_of_run([&] { set_colour(c.a); }), printed(c.text)) << c.a;
}

TEST(SetBackground, SendsTheTextOfIndicesZeroToSevenOnly)
{
    const TextCase cases[] = {
        {0, 0, "\x1b[40m"},
        {1, 0, "\x1b[44m"},
        {2, 0, "\x1b[42m"},
        {3, 0, "\x1b[46m"},
        {4, 0, "\x1b[41m"},
        {5, 0, "\x1b[45m"},
        {6, 0, "\x1b[43m"},
        {7, 0, "\x1b[47m"},
        {8, 0, ""},
        {15, 0, ""},
        {-1, 0, ""},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(calls_of_run([&] { set_background(c.a); }), printed(c.text)) << c.a;
}

TEST(AnsiGotoXy, SendsRowThenColumnUnlessPastColumn79OrRow24)
{
    const TextCase cases[] = {
        {1, 1, "\x1b[1;1H"},
        {79, 24, "\x1b[24;79H"},
        {12, 3, "\x1b[3;12H"},
        {80, 1, ""},
        {1, 25, ""},
        {80, 25, ""},
        {32767, 1, ""},
        {1, 32767, ""},
        {0, 0, "\x1b[0;0H"},
        {-5, 3, "\x1b[3;-5H"},
        {10, -1, "\x1b[-1;10H"},
        {-32768, -32768, "\x1b[-32768;-32768H"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(calls_of_run([&] { ansi_goto_xy(c.a, c.b); }), printed(c.text))
            << c.a << ", " << c.b;
}

TEST(ClearColumn, MovesThroughHostToRowsOneToTwentyThreeWithoutBoundsCheck)
{
    const int16_t columns[] = {80, 0, 1, -3};
    for (int16_t column : columns) {
        std::vector<Call> expected;
        for (int32_t row = 1; row <= 23; ++row) {
            expected.push_back(goto_xy(column, row));
            expected.push_back(print(" "));
        }
        EXPECT_EQ(calls_of_run([&] { clear_column(column); }), expected) << column;
    }
}

}  // namespace
}  // namespace kelmo::test
