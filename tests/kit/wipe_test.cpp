#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kit/wipe.h"
#include "tests/support/recording_host.h"
#include "tests/support/wipe_seams.h"

namespace kelmo::test {
namespace {

int16_t fake_seconds = 0;
std::vector<int> fake_draws;
size_t draws_taken = 0;

int16_t fake_time() { return fake_seconds; }

int fake_draw()
{
    size_t n = draws_taken++;
    return n < fake_draws.size() ? fake_draws[n] : 0;
}

// n - 1 draws of 0, then last.
std::vector<int> draws_ending(size_t n, int last)
{
    std::vector<int> draws(n - 1, 0);
    draws.push_back(last);
    return draws;
}

size_t spaces_in(const std::vector<Call> &calls)
{
    size_t spaces = 0;
    for (const Call &c : calls)
        if (c == print(" ")) ++spaces;
    return spaces;
}

std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The calls of each effect after the black background.
std::vector<Call> effect_calls(int effect)
{
    std::vector<Call> calls;
    if (effect == 0 || effect == 1) {
        for (int n = 0; n < 24; ++n) {
            calls.push_back(print(cup(effect == 0 ? 1 + n : 24 - n, 1)));
            calls.push_back(clear_eol());
            calls.push_back(delay(70));
        }
    } else if (effect == 2) {
        calls.push_back(print(cup(24, 1)));
        for (int n = 0; n < 24; ++n) {
            calls.push_back(print("\n"));
            calls.push_back(delay(70));
        }
    } else {
        for (int column = 80; column >= 0; --column) {
            for (int row = 1; row <= 23; ++row) {
                calls.push_back(goto_xy(column, row));
                calls.push_back(print(" "));
            }
            calls.push_back(delay(22));
        }
    }
    return calls;
}

class WipeTest : public ::testing::Test {
protected:
    void SetUp() override { draws_taken = 0; }

    // Runs random_wipe with the seconds field and draws; checks the
    // background comes first and the draw count.
    std::vector<Call> wipe(int16_t seconds, std::vector<int> draws)
    {
        fake_seconds = seconds;
        fake_draws = std::move(draws);
        draws_taken = 0;
        host_ = RecordingHost();
        host_.run(random_wipe);
        EXPECT_EQ(draws_taken, static_cast<size_t>(seconds)) << seconds;
        std::vector<Call> calls = host_.calls();
        if (calls.empty() || !(calls[0] == print("\x1b[40m"))) {
            ADD_FAILURE() << "no black background first, seconds " << seconds;
            return calls;
        }
        calls.erase(calls.begin());
        return calls;
    }

    RecordingHost host_;
    WipeSeams seams_{fake_time, fake_draw};
};

TEST_F(WipeTest, EachEffectSendsItsStepsAndPauses)
{
    struct Case { int effect; uint64_t pause_ms; size_t spaces; };
    const Case cases[] = {
        {0, 1680, 0},
        {1, 1680, 0},
        {2, 1680, 0},
        {3, 1782, 1863},
    };
    for (const Case &c : cases) {
        std::vector<Call> calls = wipe(1, {c.effect + 8});
        EXPECT_EQ(calls, effect_calls(c.effect)) << c.effect;
        EXPECT_EQ(host_.now(), c.pause_ms) << c.effect;
        EXPECT_EQ(spaces_in(calls), c.spaces) << c.effect;
    }
}

TEST_F(WipeTest, TheLastOfSecondsManyDrawsPicksTheEffect)
{
    struct Case { int16_t seconds; std::vector<int> draws; int effect; };
    const std::vector<Case> cases = {
        {1, {7}, 3},
        {1, {4}, 0},
        {3, {3, 6, 9}, 1},
        {2, {1, 4}, 0},
        {5, {0, 0, 0, 0, 2}, 2},
        {59, draws_ending(59, 6), 2},
        {59, draws_ending(59, 2147483647), 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wipe(c.seconds, c.draws), effect_calls(c.effect)) << c.seconds;
}

TEST_F(WipeTest, SecondsZeroDrawsNothingAndRunsRowsTopDown)
{
    EXPECT_EQ(wipe(0, {3}), effect_calls(0));
}

TEST_F(WipeTest, DefaultSeamReadsTheLocalSecondsAndDrawsFromRandUnseeded)
{
    wipe_time = seams_.saved_time();
    std::time_t before = std::time(nullptr);
    int16_t seconds = wipe_time();
    std::time_t after = std::time(nullptr);
    int first = std::localtime(&before)->tm_sec;
    int last = std::localtime(&after)->tm_sec;
    EXPECT_TRUE(seconds == first || seconds == last) << seconds;

    wipe_time = fake_time;
    wipe_draw = seams_.saved_draw();
    std::srand(11);
    std::vector<int> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(std::rand());
    std::srand(11);
    fake_seconds = 3;
    RecordingHost host;
    host.run(random_wipe);
    EXPECT_EQ(std::rand(), expected[3]);
    std::vector<Call> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    calls.erase(calls.begin());
    EXPECT_EQ(calls, effect_calls(expected[2] % 4));
}

}  // namespace
}  // namespace kelmo::test
