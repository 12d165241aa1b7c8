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

}  // namespace
}  // namespace kelmo
