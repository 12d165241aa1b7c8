// How long an address that keeps failing to log on waits before its next
// "Name: " prompt or password check.  Kept by the listener, so reconnecting
// resets nothing; time is passed in, so tests run it on a fake clock.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace kelmo {

class LogonBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kFreeFailures = 3;
    static constexpr std::chrono::seconds kFirstDelay{2};
    static constexpr std::chrono::seconds kMaxDelay{300};
    static constexpr std::chrono::minutes kForgetAfter{15};
    // A try reserved is taken as over this long after its time, failed or not.
    static constexpr std::chrono::seconds kTryLasts{10};

    // One more failed log-on from address; the oldest try reserved for it,
    // if any, is over.
    void failed(const std::string &address, Clock::time_point now);
    // The wait before address's next prompt: none up to 3 failures, then 2 s
    // doubling per further failure up to 5 minutes; none again 15 minutes
    // after its last failure.
    std::chrono::seconds delay(const std::string &address, Clock::time_point now) const;
    // The wait before a try from address (a password or key checked) that
    // asks now, its place kept: tries reserved and not yet over count as
    // failures, and each waits its delay after the one reserved before it,
    // so tries from many connections at once come no faster than from one.
    // nullopt when that wait would be longer than kMaxDelay (nothing kept).
    std::optional<std::chrono::seconds> reserve_try(const std::string &address, Clock::time_point now);
    // Addresses known now (the ones not yet forgotten, and some that are).
    size_t size() const { return entries_.size(); }

    // The wait after so many failures not yet forgotten (the rule of
    // delay, for failures kept elsewhere).
    static std::chrono::seconds delay_for(int failures);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;               // of the last failure
        std::deque<Clock::time_point> tries;  // reserved, oldest first
    };
    static int failures_now(const Entry &e, Clock::time_point now);
    // Drops forgotten addresses, at most once a minute.
    void sweep(Clock::time_point now);

    std::unordered_map<std::string, Entry> entries_;
    Clock::time_point last_sweep_{};
};

}  // namespace kelmo
