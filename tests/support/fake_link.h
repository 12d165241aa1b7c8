// Sessions on virtual time: a clock that moves only when a wait is made,
// and a caller link scripted as chunks of input whose waits move it, so a
// test of pauses, the idle limit or the time limit waits for no real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/link/caller_link.h"

namespace kelmo::test {

// The time a session under test reads (SessionConfig::now).  One per test
// program, as the session reads it through a plain function; tests measure
// from a time they took, never from its start.
class VirtualClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    static time_point now() noexcept
    {
        // Read on and on with no wait made, a session is spinning: time
        // jumps, so its loop ends and the test fails on the time taken
        // instead of hanging.
        if (++reads_ == kSpin) now_ += std::chrono::hours(1), reads_ = 0;
        return now_;
    }
    static void advance(std::chrono::microseconds by)
    {
        now_ += by;
        reads_ = 0;
    }

private:
    static constexpr uint64_t kSpin = 10'000'000;
    static inline time_point now_{};
    static inline uint64_t reads_ = 0;
};

// A caller scripted as chunks of input, one a receive; after the last
// chunk the caller is gone, unless stay is set: then a receive with
// nothing to give waits its whole time on the virtual clock.
class FakeLink : public CallerLink {
public:
    std::vector<std::string> chunks;
    bool stay = false;
    std::string sent;
    std::vector<std::string> sends;
    std::function<void()> on_receive;

    bool receive(std::string &in, size_t, std::chrono::microseconds wait) override
    {
        if (on_receive) on_receive();
        if (next_ < chunks.size()) {
            in += chunks[next_++];
            return true;
        }
        if (stay) VirtualClock::advance(wait);
        return stay;
    }
    bool send(std::string_view bytes) override
    {
        sent += bytes;
        sends.emplace_back(bytes);
        return true;
    }

private:
    size_t next_ = 0;
};

}  // namespace kelmo::test
