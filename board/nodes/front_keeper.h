// The listener's fronts (board/nodes/listener.h): each run in a process of
// its own with the listener's end of its channel kept here, what it sends
// handed to the caller gate (callers, failed log-ons, log-on waits
// answered).  A front that ends is started again after the pause; one that
// cannot serve is retired.  The listener's poll loop, reaping and stop
// drive it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/nodes/caller_gate.h"
#include "board/nodes/listener.h"

namespace kelmo {

class FrontKeeper {
public:
    using Clock = std::chrono::steady_clock;

    FrontKeeper(const std::vector<Front> &fronts, CallerGate &gate, ActivityLog &log)
        : fronts_config_(fronts), gate_(gate), log_(log) {}
    FrontKeeper(const FrontKeeper &) = delete;
    FrontKeeper &operator=(const FrontKeeper &) = delete;

    // Starts every front.  become_child runs first in each front's process
    // (the listener's descriptors let go, these channels among them).
    void start(std::function<void()> become_child);
    // The descriptors to wait on: each front's channel, -1 when it has none.
    void add_poll_fds(std::vector<pollfd> &fds) const;
    // After the wait (fds from first on as add_poll_fds added them): takes
    // what the fronts have sent.
    void serve(const std::vector<pollfd> &fds, size_t first);
    // Starts again the fronts whose pause is over.
    void start_due();
    // A child reaped, how its status said: a front's is started again, or
    // retired.
    void reaped(pid_t pid, int status, const std::string &how);
    // When start_due has a front to start.
    std::optional<Clock::time_point> next_due() const;
    // Some front's process runs.
    bool running() const;
    // Some front is not retired.
    bool serving() const;
    // What is gone once no front serves: "the web front", or "every front".
    std::string gone() const;
    // In a new child: the channels let go.
    void close_channels();
    // Fronts that end from now on are not started again; each is asked to end.
    void stop();
    // Kills those still running.
    void kill_all();

private:
    // A front's process and the listener's end of its channel.
    struct FrontState {
        const Front *front = nullptr;
        Fd channel;
        pid_t pid = 0;
        bool retired = false;                   // not to be started again
        std::optional<Clock::time_point> due;   // when to start it again
        std::optional<Clock::time_point> last;  // when it was last started again
    };

    void take_caller(FrontState &f);
    // take_caller for each message the front has sent so far.
    void take_front_messages(FrontState &f);
    void start_front(FrontState &f);
    void front_ended(FrontState &f, int status, const std::string &how);

    const std::vector<Front> &fronts_config_;
    CallerGate &gate_;
    ActivityLog &log_;
    std::function<void()> become_child_;
    std::vector<FrontState> fronts_;
    bool stopping_ = false;  // fronts that end are not started again
};

}  // namespace kelmo
