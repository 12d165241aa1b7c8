// A transport's wait for its caller: its own descriptor's readiness
// together with the wake sources' (the node's watchers) and, when a
// HangupWatch is given, SIGHUP and SIGTERM.  A transport that is not a pair
// of plain descriptors (an SSH channel) waits through one too, on the
// descriptor under it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "board/fd.h"
#include "board/link/caller_link.h"
#include "board/link/hangup_watch.h"

struct pollfd;

namespace kelmo {

class Waiter {
public:
    explicit Waiter(const HangupWatch *watch = nullptr) : watch_(watch) {}

    // Waits for input also end when one of wake's descriptors is ready;
    // waits for room to send do not.  wake must outlive its use here;
    // nullptr: none.
    void wake_on(WakeSources *wake) { wake_ = wake; }
    // A second set of wake sources beside those (a door's descriptors).
    void also_wake_on(WakeSources *extra) { extra_ = extra; }

    // Waits up to wait for events on fd (-1: none) under the watch's mask,
    // to the microsecond; for input the wake sources too.  1 when fd is
    // ready, 0 when not (the time is up, or a wake source is ready), -1 when
    // a watched signal came (caught() says which) or the poll failed.
    // fd is taken to name the same file from one wait to the next.
    int wait(int fd, short events, std::chrono::microseconds wait);
    // An input wait on fd again, as the last one was, when the descriptors
    // are still those registered then: nothing gathered, no wake source
    // told (the receive that follows a ready end asks again).  unknown when
    // the set changed or was never kept, or when a signal was caught.
    IdleWait::Ended wait_idle(int fd, std::chrono::microseconds wait);
    // The watched signal caught, or 0.
    int caught() const { return watch_ != nullptr ? watch_->caught() : 0; }

    static constexpr size_t kMost = 12;  // descriptors in one wait

private:
    // The descriptors of an input wait kept registered in an epoll set from
    // one wait to the next: an idle node's step then costs the kernel no
    // more than a wait on one descriptor, however many it watches.
    struct Registered {
        std::array<int, kMost> fds{};
        size_t count = 0;
        std::array<const WakeSources *, 2> sources{};
        std::array<std::optional<uint64_t>, 2> generations{};
        bool usable = false;  // false: the set could not be made; poll instead
    };
    // The ready count as ppoll gives it, with fds' revents filled in;
    // nullopt when this set of descriptors cannot be kept registered.
    std::optional<int> wait_registered(pollfd *fds, size_t count, WakeSources *const *sources,
                                       const timespec &ts);
    bool same_set(const pollfd *fds, size_t count, WakeSources *const *sources,
                  const std::array<std::optional<uint64_t>, 2> &generations) const;
    void register_set(const pollfd *fds, size_t count, WakeSources *const *sources,
                      const std::array<std::optional<uint64_t>, 2> &generations);

    const HangupWatch *watch_;
    WakeSources *wake_ = nullptr;
    WakeSources *extra_ = nullptr;
    Fd epoll_;
    Registered registered_;
};

}  // namespace kelmo
