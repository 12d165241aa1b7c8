// Refused callers in the log without flooding it: per kind of refusal, the
// first is logged as it happens, the rest as one count per 10 s.  Time is
// passed in, so tests run it on a fake clock.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelmo {

enum class Refusal {
    busy, per_address, backoff, no_try, not_trusted, bad_header, early_drop,
    held_full,       // too many held after failed log-ons already
    no_descriptors,  // the listener had none left to take the call
    count_
};

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{10};

    // A caller refused; line is its own log line.  What to log now: line
    // itself when no refusal of the kind was logged in the last 10 s,
    // otherwise nothing (it is counted).
    std::optional<std::string> refused(Refusal kind, std::string line, Clock::time_point now);
    // The counts whose 10 s are over, as lines ("refused 1,234 callers in
    // 10 s: all nodes busy").
    std::vector<std::string> due(Clock::time_point now);
    // When due next has something to say; nothing when no count waits.
    std::optional<Clock::time_point> next_due() const;

private:
    struct Window {
        bool open = false;
        Clock::time_point start;
        long count = 0;  // refused since start, not logged yet
    };
    static std::string count_line(size_t kind, long count);

    std::array<Window, static_cast<size_t>(Refusal::count_)> windows_{};
};

// 1234567 as "1,234,567".
std::string grouped(long n);

}  // namespace kelmo
