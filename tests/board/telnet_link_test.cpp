// Telnet as a layer over a link: what a caller sends while the terminal
// type is awaited is kept within the input queue's bound, and none of it
// is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board/link/input_queue.h"
#include "board/link/telnet_link.h"

namespace kelmo {
namespace {

// A caller with a great deal already sent, none of it a terminal type.
struct Flood : CallerLink {
    std::string left;
    size_t taken = 0;
    bool receive(std::string &in, size_t max, std::chrono::microseconds) override
    {
        const size_t n = std::min(max, left.size() - taken);
        in.append(left, taken, n);
        taken += n;
        return true;
    }
    bool send(std::string_view) override { return true; }
};

// The same, with an idle wait that always runs out.
struct IdleFlood : Flood, IdleWait {
    IdleWait *idle_wait() override { return this; }
    Ended wait_idle(std::chrono::microseconds) override { return Ended::time_up; }
};

TEST(TelnetLink, WhatArrivesWhileTheTerminalTypeIsAwaitedIsBoundedAndKept)
{
    Flood caller;
    for (size_t i = 0; caller.left.size() < 4 * 1024 * 1024; ++i)
        caller.left += static_cast<char>('a' + i % 26);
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
