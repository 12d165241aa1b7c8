// A caller on a pair of descriptors: a terminal, pipes, or one socket for
// both ways.  The descriptors stay owned by whoever opened them.
#pragma once

#include <chrono>
#include <string>

#include "board/link/caller_link.h"
#include "board/link/hangup_watch.h"
#include "board/link/waiter.h"

namespace kelmo {

// A caller who, while output waits for room, takes less than least bytes
// in time is gone ("output stalled").  What the kernel accepted but holds
// unsent does not count as taken.
struct StallRule {
    std::chrono::milliseconds time = std::chrono::seconds(30);
    size_t least = 4096;
};

class FdLink : public CallerLink, private IdleWait {
public:
    static constexpr std::string_view kBoardStopped = "\r\nThe board is going down now, goodbye.\r\n";

    // watch, when given, lets SIGHUP and SIGTERM end every wait, and the
    // caller is then gone for that reason; when the board stops, the caller
    // is told kBoardStopped first and is gone as "board stopped".
    FdLink(int in_fd, int out_fd, const HangupWatch *watch = nullptr, StallRule stall = {});
    // The link's waits: a receive that a wake source ends returns true with
    // nothing read.
    Waiter &waiter() { return waiter_; }

    // One read of at most max bytes once input is ready; waits to the
    // microsecond.
    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    // Writes on a socket never block: the rest waits for room as the stall
    // rule allows.
    bool send(std::string_view bytes) override;
    std::string gone_reason() const override { return reason_; }
    bool wake_also(WakeSources *extra) override
    {
        waiter_.also_wake_on(extra);
        return true;
    }
    IdleWait *idle_wait() override { return closed_ ? nullptr : this; }

private:
    Ended wait_idle(std::chrono::microseconds wait) override { return waiter_.wait_idle(in_, wait); }
    bool lose(std::string reason);
    // The caller is gone for the signal the watch caught.
    bool lose_to_signal();
    // Bytes written that the kernel still holds for the caller.
    long long unsent() const;

    int in_;
    int out_;
    Waiter waiter_;
    StallRule stall_;
    bool out_is_socket_ = false;
    bool closed_ = false;
    std::string reason_ = "hang-up";
};

}  // namespace kelmo
