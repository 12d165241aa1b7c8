// The session's input: what the link delivered and the session has not
// handed out yet, at most kCapacity bytes.  When it is full nothing more is
// read, so a flood waits in the kernel and the caller's connection instead
// of growing the host, and no typed byte is lost.  Polls cost no system
// call while input is queued.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "board/link/caller_link.h"

namespace kelmo {

class InputQueue {
public:
    static constexpr size_t kCapacity = 64 * 1024;

    explicit InputQueue(CallerLink &link) : link_(link) {}
    // The next byte, or 0 when none has arrived; never waits.
    char poll();
    // Like poll, but tells a NUL byte from nothing: false when none came.
    // The first take after a wait that ended with nothing come is answered
    // from that wait, without a system call: an idle module's pause and
    // key poll then cost one call, as a plain pause does.
    bool take(char &c);
    // Waits up to wait for input (less when some comes), queueing what
    // fits; false once the caller is gone.
    // When the link offers its idle wait (nothing held in its layers), the
    // wait is made there and, if its time ran out, no receive follows.
    bool pump(std::chrono::microseconds wait);
    // The last pump waited its whole time and nothing came.
    bool timed_out() const { return timed_out_; }
    bool empty() const { return count_ == 0; }
    bool gone() const { return gone_; }

private:
    void append(const std::string &bytes);

    CallerLink &link_;
    // Left uninitialised, and filled from the start again whenever it
    // empties: an idle node touches one page of it, not kCapacity bytes.
    std::array<char, kCapacity> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    bool gone_ = false;
    bool just_waited_ = false;  // the last wait ended with nothing come
    bool timed_out_ = false;
};

}  // namespace kelmo
