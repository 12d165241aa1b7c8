// The limits by address for callers served one process each (inetd,
// kelmo.socket): the calls on from each address and the log-on back-off,
// shared by every such process of a run directory through one small file
// there, `callers`, read and written again under its lock.  Each line is a
// call on ("call ADDRESS PID START") or an address's failed log-ons ("fail
// ADDRESS COUNT UNIX-SECONDS"); a call whose process has ended, a crash
// too, is dropped by the next process that looks, and failures by the rule
// of LogonBackoff.
#pragma once

#include <chrono>
#include <string>

#include "board/caller_session.h"
#include "board/fd.h"
#include "board/net/caller_info.h"
#include "board/problem.h"

namespace kelmo {

class SharedLimits {
public:
    // The file in run_dir, a run directory made ready (prepare_run_dir).
    static Result<SharedLimits> open(const std::string &run_dir);
    ~SharedLimits();
    SharedLimits(SharedLimits &&) = default;
    SharedLimits &operator=(SharedLimits &&) = delete;

    // Counts this process as a call from address, unless per_address calls
    // (0: no limit) from there are on already: false then.  The count ends
    // with this object or the process.
    bool admit(const std::string &address, int per_address);
    // One more failed log-on from address.
    void failed(const std::string &address);
    // The wait before address's next prompt (LogonBackoff's rule).
    std::chrono::seconds delay(const std::string &address);

    // Failing addresses kept at most; the longest quiet go first.
    static constexpr size_t kMostAddresses = 4096;

private:
    explicit SharedLimits(Fd fd) : fd_(std::move(fd)) {}
    struct Lines;
    // Reads the file under its lock, lets change alter it and writes it
    // again when it says so.
    template <class F> void with_lines(F change);

    Fd fd_;
    bool counted_ = false;
};

// A caller served in a process of its own, on fd, before their session:
// refused ("Too many calls from your address.") when per_address calls
// from their address are on already, else, when they log on, held while
// the address waits out its back-off (their hang-up ends it) and their
// failures counted in limits.  Whether to serve them; refusals and waits
// are logged.
bool let_in_alone(SharedLimits &limits, int fd, int per_address, RunConfig &config, const CallerInfo &info);

// A process's start time in clock ticks since boot (/proc/PID/stat), which
// tells it from a later process given the same id; -1 when there is none.
long long process_start(int pid);

}  // namespace kelmo
