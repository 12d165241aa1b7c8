// The SSH front's limits before log-on: a few per address, and new
// connections dropped early with a rising chance beyond kFree.
#include <gtest/gtest.h>

#include "board/ssh/startup_limits.h"

namespace kelmo {
namespace {

TEST(StartupLimits, OneAddressHasAFewAndTheOthersStillGetIn)
{
    StartupLimits limits(2);
    using V = StartupLimits::Verdict;
    EXPECT_EQ(limits.admit("10.0.0.1", 0), V::admitted);
    EXPECT_EQ(limits.admit("10.0.0.1", 0), V::admitted);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(limits.admit("10.0.0.1", 99), V::per_address);
    EXPECT_EQ(limits.admit("10.0.0.2", 0), V::admitted);
    EXPECT_EQ(limits.count(), 3);
    limits.left("10.0.0.1");
    EXPECT_EQ(limits.admit("10.0.0.1", 0), V::admitted);
    // Without an IP address, or with no limit, only the total counts.
    StartupLimits unlimited(0);
    for (int i = 0; i < StartupLimits::kFree; ++i) EXPECT_EQ(unlimited.admit("10.0.0.1", 0), V::admitted);
    EXPECT_EQ(limits.admit("", 0), V::admitted);
    EXPECT_EQ(limits.admit("", 0), V::admitted);
    EXPECT_EQ(limits.admit("", 0), V::admitted);
}

TEST(StartupLimits, BeyondTheFreeOnesNewConnectionsAreDroppedEarlierAndEarlier)
{
    using V = StartupLimits::Verdict;
    // Connections held, then the chance in percent a new one is dropped.
    const struct {
        int held, rate;
    } cases[] = {
        {0, 0}, {StartupLimits::kFree - 1, 0}, {StartupLimits::kFree, 30},
        {(StartupLimits::kFree + StartupLimits::kFull) / 2, 65}, {StartupLimits::kFull - 1, 99},
        {StartupLimits::kFull, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.held);
        StartupLimits limits(0);
        for (int i = 0; i < c.held; ++i) ASSERT_EQ(limits.admit("10.0.0." + std::to_string(i % 250), 99), V::admitted);
        int dropped = 0;
        for (int percent = 0; percent < 100; ++percent) {
            StartupLimits copy = limits;
            dropped += copy.admit("192.0.2.1", percent) == V::early_drop;
        }
        EXPECT_EQ(dropped, c.rate);
    }
}

}  // namespace
}  // namespace kelmo
