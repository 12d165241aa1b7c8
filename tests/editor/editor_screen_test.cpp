// What the caller sees of the choice screen, rendered by a real terminal
// emulator.
#include <gtest/gtest.h>

#include "tests/editor/choice_screen_fixture.h"
#include "tests/support/vterm_screen.h"

namespace kelmo::test {
namespace {

// Terminal palette indices: ANSI order, bold adds 8.
constexpr int kWhite = 15, kLightGrey = 7, kYellow = 11, kLightCyan = 14;

TEST_F(ChoiceScreen, StoredTagsAndTheBarShowInTheirColours)
{
    stored("0,1,1,0,0");
    host.hang_up_at(1);
    run();
    VtermScreen screen;
    screen.feed(host.terminal_bytes());
    struct Mark { int row; bool shown; };
    for (Mark m : {Mark{5, false}, Mark{6, true}, Mark{7, true}, Mark{8, false}, Mark{9, false}}) {
        if (m.shown) {
            EXPECT_EQ(screen.text(8, m.row), "*") << "row " << m.row;
            EXPECT_EQ(screen.foreground(8, m.row).index, kYellow) << "row " << m.row;
        } else {
            EXPECT_EQ(screen.character(8, m.row), 0u) << "row " << m.row;
        }
    }
    for (int item = 0; item < kItems; ++item) {
        const int row = kTagRow + item;
        EXPECT_EQ(screen.row_text(row).substr(9), kLines[item]) << row;
        EXPECT_EQ(screen.foreground(10, row).index, item == 0 ? kWhite : kLightGrey) << row;
        EXPECT_EQ(screen.bold(10, row), item == 0) << row;
    }
    EXPECT_EQ(screen.row_text(22), " S1");
    EXPECT_EQ(screen.foreground(2, 22).index, kLightCyan);
}

TEST_F(ChoiceScreen, AHiddenMarkIsBlackOnBlack)
{
    stored("1,0,0,0,0");
    host.type(" ");
    host.hang_up_at(2);
    run();
    VtermScreen screen;
    screen.feed(host.terminal_bytes());
    EXPECT_EQ(screen.text(8, 5), "*");
    EXPECT_EQ(screen.foreground(8, 5).index, 0);
    EXPECT_EQ(screen.background(8, 5).index, VtermScreen::kDefault);
}

}  // namespace
}  // namespace kelmo::test
