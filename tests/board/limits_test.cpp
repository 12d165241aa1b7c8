#include <gtest/gtest.h>

#include "board/net/logon_backoff.h"
#include "board/net/refusal_log.h"

namespace kelmo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each row: seconds after the start, then what happens to 10.0.0.1: a
// failure (fail), or the delay its next connection must wait (s).
struct Step {
    int at;
    bool fail;
    int delay;
};

const Step kBackoff[] = {
    {0, true, 0},    {1, true, 0},    {2, false, 0},  // two failures are free
    {3, true, 0},    {4, false, 2},                    // the third starts the wait
    {5, true, 0},    {6, false, 4},   {7, true, 0},  {8, false, 8},
    {9, true, 0},    {10, true, 0},   {11, true, 0}, {12, true, 0},
    {13, false, 128}, {14, true, 0},  {15, false, 256}, {16, true, 0},
    {17, false, 300},                                   // the cap
    {18, true, 0},   {19, false, 300},
    {18 + 899, false, 300},          // still known just before 15 minutes
    {18 + 900, false, 0},            // forgotten 15 minutes after the last failure
    {18 + 901, true, 0}, {18 + 902, false, 0},  // and counting starts over
};

TEST(LogonBackoff, DelayDoublesToTheCapAndIsForgotten)
{
    LogonBackoff backoff;
    const Clock::time_point start{};
    for (const Step &s : kBackoff) {
        const auto now = start + std::chrono::seconds(s.at);
        if (s.fail)
            backoff.failed("10.0.0.1", now);
        else
            EXPECT_EQ(backoff.delay("10.0.0.1", now), std::chrono::seconds(s.delay)) << "at " << s.at;
        EXPECT_EQ(backoff.delay("10.0.0.2", now), 0s) << "another address, at " << s.at;
    }
}

TEST(LogonBackoff, ForgottenAddressesAreDropped)
{
    LogonBackoff backoff;
    const Clock::time_point start{};
    for (int i = 0; i < 1000; ++i) backoff.failed("10.0." + std::to_string(i), start + 2min);
    backoff.failed("10.1.0.0", start + 20min);
    EXPECT_EQ(backoff.size(), 1u);
}

TEST(RefusalLog, OneLinePerKindPerTenSecondsWithACount)
{
    RefusalLog log;
    const Clock::time_point t0{};
    EXPECT_EQ(log.refused(Refusal::busy, "first busy", t0), "first busy");
    EXPECT_EQ(log.refused(Refusal::per_address, "first per address", t0 + 1s), "first per address");
    for (int i = 0; i < 1233; ++i) EXPECT_FALSE(log.refused(Refusal::busy, "again", t0 + 2s));
    EXPECT_EQ(*log.next_due(), t0 + 10s);
    EXPECT_TRUE(log.due(t0 + 9s).empty());
    EXPECT_EQ(log.due(t0 + 10s),
              std::vector<std::string>{"refused 1,233 callers in 10 s: all nodes busy"});
    // The count opened the next 10 s: one more there is counted, not logged.
    EXPECT_FALSE(log.refused(Refusal::busy, "in the next window", t0 + 15s));
    EXPECT_EQ(log.due(t0 + 20s), std::vector<std::string>{"refused 1 caller in 10 s: all nodes busy"});
    // A quiet 10 s: the next refusal is logged as itself again.
    EXPECT_TRUE(log.due(t0 + 30s).empty());
    EXPECT_EQ(log.next_due(), std::nullopt);
    EXPECT_EQ(log.refused(Refusal::busy, "after a quiet spell", t0 + 31s), "after a quiet spell");
}

TEST(RefusalLog, EachKindIsCountedUnderItsOwnReason)
{
    const std::pair<Refusal, const char *> kinds[] = {
        {Refusal::held_full, "too many held after failed log-ons"},
        {Refusal::no_descriptors, "no descriptors left"},
    };
    for (const auto &[kind, why] : kinds) {
        RefusalLog log;
        const Clock::time_point t0{};
        EXPECT_EQ(log.refused(kind, "first", t0), "first");
        log.refused(kind, "again", t0 + 1s);
        log.refused(kind, "again", t0 + 2s);
        EXPECT_EQ(log.due(t0 + 10s), std::vector<std::string>{std::string("refused 2 callers in 10 s: ") + why});
    }
}

TEST(RefusalLog, ACountNotCollectedIsSaidAtTheNextRefusal)
{
    RefusalLog log;
    const Clock::time_point t0{};
    log.refused(Refusal::backoff, "first", t0);
    log.refused(Refusal::backoff, "second", t0 + 1s);
    EXPECT_EQ(log.refused(Refusal::backoff, "third", t0 + 12s),
              "refused 1 caller in 10 s: too many failed log-ons");
    EXPECT_EQ(log.due(t0 + 22s), std::vector<std::string>{"refused 1 caller in 10 s: too many failed log-ons"});
}

TEST(RefusalLog, Grouped)
{
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(1000), "1,000");
    EXPECT_EQ(grouped(148000), "148,000");
    EXPECT_EQ(grouped(1234567), "1,234,567");
}

// Tries asked for at once from many connections are lined up as if each
// failed: no faster than one connection trying again and again.
TEST(LogonBackoff, TriesAtOnceWaitEachForTheOneBeforeAsIfItFailed)
{
    LogonBackoff backoff;
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    const std::string a = "10.0.0.1";
    // The three free tries, then 2, 4, 8 ... seconds after the one before.
    const int expected[] = {0, 0, 0, 2, 6, 14, 30, 62, 126, 254};
    for (int wait : expected) EXPECT_EQ(backoff.reserve_try(a, t0), std::chrono::seconds(wait));
    EXPECT_EQ(backoff.reserve_try(a, t0), std::nullopt);  // 510 s away: sent off, nothing kept
    EXPECT_EQ(backoff.reserve_try("10.0.0.2", t0), 0s);   // another address
    // Each failure as it comes is one of the reserved tries over.
    for (int i = 0; i < 3; ++i) backoff.failed(a, t0 + 1s);
    EXPECT_EQ(backoff.delay(a, t0 + 1s), 2s);
}

TEST(LogonBackoff, OneConnectionTryingAgainWaitsAsBefore)
{
    LogonBackoff backoff;
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    const std::string a = "10.0.0.1";
    auto now = t0;
    // Asked before each try, then failing at once: 0, 0, 0, then 2, 4, 8 s from the failure before.
    for (int wait : {0, 0, 0, 2, 4, 8, 16}) {
        EXPECT_EQ(backoff.reserve_try(a, now), std::chrono::seconds(wait));
        now += std::chrono::seconds(wait);
        backoff.failed(a, now);
    }
    // A try that succeeded is over after a while; the next waits as the failures say.
    EXPECT_EQ(backoff.reserve_try(a, now), 32s);
    EXPECT_EQ(backoff.reserve_try(a, now + 32s + LogonBackoff::kTryLasts), 32s);
    // Forgotten 15 minutes after the last failure, and its tries with it.
    EXPECT_EQ(backoff.reserve_try(a, now + 20min), 0s);
}

}  // namespace
}  // namespace kelmo
