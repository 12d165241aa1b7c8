#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/editor/choice_screen_fixture.h"

namespace kelmo::test {
namespace {

using Marks = std::vector<std::pair<int, bool>>;

TEST_F(ChoiceScreen, StartsUpInOrderAndStoresWhatWasReadOnEnter)
{
    stored("0,1,1,0,0");
    host.type("\r");
    RecordingHost::RunResult result = run();
    EXPECT_TRUE(result.returned);
    const auto &calls = host.calls();
    size_t reads = host.count("read_ini");
    EXPECT_EQ(reads, 39u);
    ASSERT_GT(calls.size(), reads + 4);
    for (size_t i = 0; i < reads; ++i) EXPECT_EQ(calls[i].op, "read_ini") << i;
    EXPECT_EQ(calls[reads], install_handler(6));
    EXPECT_EQ(calls[reads + 1], show_begin());
    EXPECT_EQ(calls[reads + 2], show_file("KELMO.ANS", ""));
    EXPECT_EQ(calls[reads + 3], show_end());
    EXPECT_EQ(tag_marks(), (Marks{{2, true}, {3, true}}));
    EXPECT_EQ(highlighted(), std::vector<int>{0});
    EXPECT_EQ(statuses(), (std::vector<std::string>{"S1", "S2"}));
    // The wipe comes before the write, and the write is the last call.
    auto wipe = std::find(calls.begin(), calls.end(), print("\x1b[40m"));
    ASSERT_NE(wipe, calls.end());
    EXPECT_EQ(calls.back(), write_ini(kChoices, "Ann Smith", "0,1,1,0,0"));
    EXPECT_EQ(host.count("write_ini"), 1u);
}

TEST_F(ChoiceScreen, EnterAtOnceStoresTheLineAsRead)
{
    struct Case { const char *stored_text; bool present; const char *written; };
    const Case cases[] = {
        {"", false, "0,0,0,0,0"},
        {"1,0,1", true, "1,0,1,0,0"},
        {"2,1;1,x,1", true, "0,1,1,0,1"},
    };
    for (const Case &c : cases) {
        host = RecordingHost();
        SetUp();
        if (c.present) stored(c.stored_text);
        host.type("\r");
        run();
        EXPECT_EQ(stored_line(), c.written) << c.stored_text;
    }
}

TEST_F(ChoiceScreen, MovementStopsAtBothEndsAndRepaintsAllFiveItems)
{
    struct Case { std::string keys; std::vector<int> bars; };
    const std::vector<Case> cases = {
        {"8", {0, 0}}, {"4", {0, 0}}, {"A", {0, 0}}, {"D", {0, 0}},
        {"\x1b[A", {0, 0}}, {"\x1b[D", {0, 0}},
        {"2222" "2", {0, 1, 2, 3, 4, 4}}, {"2222" "6", {0, 1, 2, 3, 4, 4}},
        {"2222" "B", {0, 1, 2, 3, 4, 4}}, {"2222" "C", {0, 1, 2, 3, 4, 4}},
        {"2222" "\x1b[B", {0, 1, 2, 3, 4, 4}}, {"2222" "\x1b[C", {0, 1, 2, 3, 4, 4}},
        {"6" "8", {0, 1, 0}}, {"BB" "D", {0, 1, 2, 1}},
        {"abc9[\x7f", {0}},
    };
    for (const Case &c : cases) {
        host = RecordingHost();
        SetUp();
        host.type(c.keys + "\r");
        run();
        EXPECT_EQ(highlighted(), c.bars) << c.keys;
        EXPECT_EQ(stored_line(), "0,0,0,0,0") << c.keys;
    }
}

TEST_F(ChoiceScreen, LocalConsoleArrowsMoveTheBarToo)
{
    host.local_key(KEY_DOWN, 0);
    host.local_key(KEY_RIGHT, 10);
    host.local_key(KEY_UP, 20);
    host.type("\r", 30);
    run();
    EXPECT_EQ(highlighted(), (std::vector<int>{0, 1, 2, 1}));
}

TEST_F(ChoiceScreen, SpaceTogglesTheCurrentItemsMark)
{
    stored("0,1,0,0,0");
    host.type("  " "2  " "2 \r");
    run();
    EXPECT_EQ(tag_marks(), (Marks{{2, true},                 // stored
                                  {1, true}, {1, false},     // item 1 twice
                                  {2, false}, {2, true},     // item 2 twice
                                  {3, true}}));
    EXPECT_EQ(stored_line(), "0,1,1,0,0");
}

TEST_F(ChoiceScreen, EscapeAloneWipesAndLeavesWithoutStoring)
{
    stored("1,0,0,0,1");
    host.type("\x1b", 10);
    RecordingHost::RunResult result = run();
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(host.count("write_ini"), 0u);
    EXPECT_EQ(stored_line(), "1,0,0,0,1");
    const auto &calls = host.calls();
    auto escape = std::find(calls.begin(), calls.end(), poll(0x1B));
    auto wipe = std::find(escape, calls.end(), print("\x1b[40m"));
    ASSERT_NE(wipe, calls.end());
    std::vector<Call> between(escape + 1, wipe);
    EXPECT_EQ(std::count(between.begin(), between.end(), poll(0)), 1000 + 92);
    EXPECT_EQ(std::count(between.begin(), between.end(), delay(5)), 46);
    EXPECT_EQ(between.size(), 1000u + 92 + 46);
    EXPECT_EQ(wipe->at_ms, 10u + 230);
}

TEST_F(ChoiceScreen, EscapeThenBracketInTheFirstWaitThenLetterMovesTheBar)
{
    host.type("2");
    host.type("\x1b", 10);
    host.type("[", 12);
    host.type("A", 13);
    host.type("\r", 40);
    RecordingHost::RunResult result = run();
    EXPECT_TRUE(result.returned);
    EXPECT_EQ(highlighted(), (std::vector<int>{0, 1, 0}));
}

// A cursor key whose Escape arrived alone and whose "[" is caught by the
// first poll of a wait attempt still moves the bar, and the wait ends there.
TEST_F(ChoiceScreen, BracketCaughtByTheFirstPollOfAnAttemptIsKept)
{
    host.type("2");
    host.type("\x1b", 10);
    run();
    const auto &dry = host.calls();
    auto first_pause = std::find(dry.begin(), dry.end(), delay(5));
    const uint64_t polls_before = static_cast<uint64_t>(
        std::count_if(dry.begin(), first_pause, [](const Call &c) { return c.op == "poll"; }));

    host = RecordingHost();
    SetUp();
    host.type("2");
    host.type("\x1b", 10);
    host.type_at_poll("[A", polls_before + 2);  // the first poll of attempt 2
    host.type("\r", 100);
    RecordingHost::RunResult result = run();
    EXPECT_TRUE(result.returned);
    EXPECT_EQ(highlighted(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(host.count("delay") - std::count(host.calls().begin(), host.calls().end(), delay(1)),
              1u + 24) << "one 5 ms pause, then the wipe's 24";
}

TEST_F(ChoiceScreen, EveryKeyEndsTheIdlePhaseAndAdvancesTheStatusLine)
{
    set("Delay", "1000");
    host.local_key(KEY_F1, 0);
    host.type("a9[\xe9", 0);
    host.type("\r", 1);
    run();
    std::vector<std::string> seen = statuses();
    EXPECT_EQ(seen, (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S1", "S2"}));
    std::vector<uint64_t> times;
    for (const Call &c : host.calls())
        if (c == goto_xy(2, 22)) times.push_back(c.at_ms);
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(highlighted(), std::vector<int>{0});
    EXPECT_TRUE(tag_marks().empty());
}

TEST_F(ChoiceScreen, StatusLineCyclesOncePerIdlePass)
{
    set("Delay", "10");
    host.type("\r", 75);
    run();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S1", "S2",
                                                    "S3", "S4"}));
    std::vector<uint64_t> times;
    for (const Call &c : host.calls())
        if (c == goto_xy(2, 22)) times.push_back(c.at_ms);
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 10, 20, 30, 40, 50, 60, 70, 75}));
}

TEST_F(ChoiceScreen, DelayBelowOneWorksAsOne)
{
    for (const char *delay_text : {"0", "-5", ""}) {
        host = RecordingHost();
        SetUp();
        set("Delay", delay_text);
        host.type("2", 3);
        host.type("\r", 5);
        run();
        std::vector<uint64_t> times;
        for (const Call &c : host.calls())
            if (c == goto_xy(2, 22)) times.push_back(c.at_ms);
        EXPECT_EQ(times, (std::vector<uint64_t>{0, 1, 2, 3, 3, 4, 5, 5}))
            << "Delay " << delay_text;
        EXPECT_EQ(highlighted(), (std::vector<int>{0, 1})) << "Delay " << delay_text;
        EXPECT_EQ(stored_line(), "0,0,0,0,0");
    }
}

TEST_F(ChoiceScreen, EmptyStatusTextsPaintNothingAndTheCycleGoesOn)
{
    set("SLine2", "");
    set("SLine4", "");
    host.type("\r", 12);
    run();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"S1", "", "S3", "", "S5", "S1"}));
}

TEST_F(ChoiceScreen, TextsGoOutCharacterForCharacter)
{
    set("Line1", "100% %s %d %n");
    set("SLine1", "50%");
    set("TagChar", "%%");
    stored("1,0,0,0,0");
    host.type("\r");
    run();
    const std::string &seen = host.terminal_bytes();
    for (const char *text : {"100% %s %d %n", "50%", "%%"})
        EXPECT_NE(seen.find(text), std::string::npos) << text;
}

TEST_F(ChoiceScreen, AnItemBeyondTheScreenFollowsThePreviousOutput)
{
    set("CurX3", "80");
    set("CurY4", "25");
    host.type("\r");
    run();
    const auto &calls = host.calls();
    for (const std::string &line : {kLines[2], kLines[3]}) {
        auto text = std::find(calls.begin(), calls.end(), print(line));
        ASSERT_NE(text, calls.end());
        EXPECT_EQ(*(text - 1), print(kColNotTag)) << line << ": no cursor move before it";
    }
    auto second = std::find(calls.begin(), calls.end(), print(kLines[1]));
    EXPECT_EQ(*(second - 1), print("\x1b[6;10H"));
}

TEST_F(ChoiceScreen, ARefusedCallerSeesNothingAndNothingIsStored)
{
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFDu}) {
        host = RecordingHost();
        SetUp();
        host.type("\r");
        RecordingHost::RunResult result = run(flags);
        EXPECT_FALSE(result.returned) << flags;
        EXPECT_EQ(host.calls().back(), install_handler(6)) << flags;
        EXPECT_TRUE(host.terminal_bytes().empty()) << flags;
    }
}

TEST_F(ChoiceScreen, ACallerGoneEndsTheScreenWithoutStoring)
{
    host.type(" ");
    host.hang_up_at(20);
    host.type("\r", 30);
    RecordingHost::RunResult result = run();
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(host.count("write_ini"), 0u);
}

}  // namespace
}  // namespace kelmo::test
