// Telnet as a layer over a link: what a caller sends while the terminal
// type is awaited is kept within the input queue's bound, and none of it
// is lost.
#include <gtest/gtest.h>

#include <string>

#include "board/link/input_queue.h"
#include "board/link/telnet_link.h"
#include "tests/support/flooding_caller.h"

namespace kelmo {
namespace {

// A flooding caller with an idle wait that always runs out.
struct IdleFlood : test::FloodingCaller, IdleWait {
    IdleWait *idle_wait() override { return this; }
    Ended wait_idle(std::chrono::microseconds) override { return Ended::time_up; }
};

TEST(TelnetLink, WhatArrivesWhileTheTerminalTypeIsAwaitedIsBoundedAndKept)
{
    test::FloodingCaller caller;
    TelnetLink telnet(caller, TelnetCodec::Mode::negotiate);
    bool ok = false;
    EXPECT_EQ(telnet.terminal_type(std::chrono::seconds(5), ok), std::nullopt);
    EXPECT_TRUE(ok);
    EXPECT_LE(caller.taken, InputQueue::kCapacity);
    std::string got;
    while (got.size() < caller.left.size() && telnet.receive(got, 4096, {})) {}
    EXPECT_TRUE(got == caller.left) << got.size() << " of " << caller.left.size();
}

TEST(TelnetLink, WhatIsKeptIsHandedOverBeforeTheIdleWaitUnderIsOffered)
{
    IdleFlood caller;
    caller.left = std::string(8192, 'k');
    TelnetLink telnet(caller, TelnetCodec::Mode::negotiate);
    bool ok = false;
    telnet.terminal_type(std::chrono::milliseconds(1), ok);
    EXPECT_EQ(telnet.idle_wait(), nullptr);
    InputQueue queue(telnet);
    EXPECT_TRUE(queue.pump(std::chrono::milliseconds(1)));
    EXPECT_FALSE(queue.timed_out());
    EXPECT_FALSE(queue.empty());
    std::string rest;
    while (telnet.receive(rest, 4096, {}) && caller.taken < caller.left.size()) {}
    telnet.receive(rest, 4096, {});
    EXPECT_EQ(telnet.idle_wait(), static_cast<IdleWait *>(&caller));
}

}  // namespace
}  // namespace kelmo
