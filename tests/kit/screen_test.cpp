// What a caller's terminal shows after the kit's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kit/terminal_output.h"
#include "kit/wipe.h"
#include "tests/support/recording_host.h"
#include "tests/support/wipe_seams.h"
#include "tests/support/vterm_screen.h"

namespace kelmo::test {
namespace {

using Colour = VtermScreen::Colour;
using Place = VtermScreen::Place;

const Colour kBlack = {0, 0, 0, 0};

int16_t colour_arg = 0;

void paint_in_colour()
{
    set_colour(colour_arg);
    host_print("X");
}

void paint_on_background()
{
    set_background(colour_arg);
    host_print("X");
}

// The terminal's palette index is the ANSI colour, plus 8 for bold: the
// bright forms 8 to 15 of the PC palette are bold on the wire, and callers'
// terminals show bold colours bright.
TEST(ScreenColours, EachForegroundIndexShowsItsColourAndBoldness)
{
    struct Case { int16_t index; Colour seen; bool bold; };
    const Case cases[] = {
        {0, {0, 0, 0, 0}, false},           // black
        {1, {4, 0, 0, 224}, false},         // blue
        {2, {2, 0, 224, 0}, false},         // green
        {3, {6, 0, 224, 224}, false},       // cyan
        {4, {1, 224, 0, 0}, false},         // red
        {5, {5, 224, 0, 224}, false},       // magenta
        {6, {3, 224, 224, 0}, false},       // brown
        {7, {7, 224, 224, 224}, false},     // light grey
        {8, {8, 128, 128, 128}, true},      // dark grey
        {9, {12, 64, 64, 255}, true},       // light blue
        {10, {10, 64, 255, 64}, true},      // light green
        {11, {14, 64, 255, 255}, true},     // light cyan
        {12, {9, 255, 64, 64}, true},       // light red
        {13, {13, 255, 64, 255}, true},     // light magenta
        {14, {11, 255, 255, 64}, true},     // yellow
        {15, {15, 255, 255, 255}, true},    // white
    };
    for (const Case &c : cases) {
        colour_arg = c.index;
        RecordingHost host;
        host.run(paint_in_colour);
        VtermScreen screen;
        screen.feed(host.terminal_bytes());
        EXPECT_EQ(screen.text(1, 1), "X") << c.index;
        EXPECT_EQ(screen.foreground(1, 1), c.seen) << c.index;
        EXPECT_EQ(screen.bold(1, 1), c.bold) << c.index;
    }
}

TEST(ScreenColours, EachBackgroundIndexShowsItsColour)
{
    struct Case { int16_t index; Colour seen; };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},          // black
        {1, {4, 0, 0, 224}},        // blue
        {2, {2, 0, 224, 0}},        // green
        {3, {6, 0, 224, 224}},      // cyan
        {4, {1, 224, 0, 0}},        // red
        {5, {5, 224, 0, 224}},      // magenta
        {6, {3, 224, 224, 0}},      // brown
        {7, {7, 224, 224, 224}},    // light grey
    };
    for (const Case &c : cases) {
        colour_arg = c.index;
        RecordingHost host;
        host.run(paint_on_background);
        VtermScreen screen;
        screen.feed(host.terminal_bytes());
        EXPECT_EQ(screen.background(1, 1), c.seen) << c.index;
        EXPECT_EQ(screen.foreground(1, 1).index, VtermScreen::kDefault) << c.index;
    }
}

void background_then_colour()
{
    set_colour(14);
    set_background(1);
    host_print("A");
    set_colour(7);
    host_print("B");
}

TEST(ScreenColours, SetColourEndsTheBackgroundAndSetBackgroundKeepsTheColour)
{
    RecordingHost host;
    host.run(background_then_colour);
    VtermScreen screen;
    screen.feed(host.terminal_bytes());
    EXPECT_EQ(screen.foreground(1, 1).index, 11);
    EXPECT_EQ(screen.background(1, 1).index, 4);
    EXPECT_EQ(screen.foreground(2, 1).index, 7);
    EXPECT_EQ(screen.background(2, 1).index, VtermScreen::kDefault);
}

void refused_moves()
{
    ansi_goto_xy(5, 3);
    host_print("a");
    ansi_goto_xy(80, 1);
    host_print("b");
    ansi_goto_xy(1, 25);
    host_print("c");
    ansi_goto_xy(79, 24);
    host_print("d");
}

TEST(ScreenCursor, RefusedPlacesLeaveTextWhereTheCursorWas)
{
    RecordingHost host;
    host.run(refused_moves);
    VtermScreen screen;
    screen.feed(host.terminal_bytes());
    EXPECT_EQ(screen.row_text(3), "    abc");
    EXPECT_EQ(screen.text(79, 24), "d");
}

int16_t wipe_effect = 0;
int16_t one_second() { return 1; }
int chosen_effect() { return wipe_effect; }

// Every row holds its own letter across all 80 columns, green on blue.
std::string full_screen(int rows)
{
    std::string bytes = "\x1b[0;32;44m";
    for (int row = 1; row <= rows; ++row)
        bytes += "\x1b[" + std::to_string(row) + ";1H" +
                 std::string(80, static_cast<char>('A' + row - 1));
    return bytes;
}

bool row_is_untouched(const VtermScreen &screen, int row)
{
    for (int column = 1; column <= 80; ++column)
        if (screen.character(column, row) != static_cast<uint32_t>('A' + row - 1) ||
            screen.background(column, row).index != 4)
            return false;
    return true;
}

// Every cell holds character (0 for erased) on black.
bool row_is_blank(const VtermScreen &screen, int row, uint32_t character)
{
    for (int column = 1; column <= 80; ++column)
        if (screen.character(column, row) != character ||
            !(screen.background(column, row) == kBlack))
            return false;
    return true;
}

class ScreenWipe : public ::testing::Test {
private:
    WipeSeams seams_{one_second, chosen_effect};
};

TEST_F(ScreenWipe, EachEffectLeavesItsRowsBlankOnBlack)
{
    struct Case {
        int16_t effect;
        int rows;             // of the terminal
        int last_blank;       // rows 1 to this are blank, the rest untouched
        uint32_t blank;       // what a blank cell holds: erased or a space
        Place cursor;
    };
    const Case cases[] = {
        {0, 25, 24, 0, {1, 24}},
        {1, 25, 24, 0, {1, 1}},
        // 24 line feeds from row 24 push all 24 rows off the top.
        {2, 24, 24, 0, {1, 24}},
        {3, 25, 23, ' ', {2, 23}},
    };
    for (const Case &c : cases) {
        wipe_effect = c.effect;
        RecordingHost host;
        host.run(random_wipe);
        VtermScreen screen(80, c.rows);
        screen.feed(full_screen(c.rows));
        screen.feed(host.terminal_bytes());
        for (int row = 1; row <= c.rows; ++row) {
            if (row <= c.last_blank)
                EXPECT_TRUE(row_is_blank(screen, row, c.blank))
                    << "effect " << c.effect << ", row " << row << ": " << screen.row_text(row);
            else
                EXPECT_TRUE(row_is_untouched(screen, row))
                    << "effect " << c.effect << ", row " << row << ": " << screen.row_text(row);
        }
        EXPECT_EQ(screen.cursor(), c.cursor) << "effect " << c.effect;
        if (c.effect == 3) {
            EXPECT_EQ(screen.foreground(40, 10).index, 2) << "the colour stays";
        }
    }
}

}  // namespace
}  // namespace kelmo::test
