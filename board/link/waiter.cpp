#include "board/link/waiter.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

namespace kelmo {
namespace {

timespec as_timespec(std::chrono::microseconds wait)
{
    if (wait.count() < 0) wait = std::chrono::microseconds(0);
    return {static_cast<time_t>(wait.count() / 1000000),
            static_cast<long>(wait.count() % 1000000) * 1000};
}

}  // namespace

int Waiter::wait(int fd, short events, std::chrono::microseconds wait)
{
    if (caught() != 0) return -1;
    pollfd fds[kMost] = {{fd, events, 0}};
    nfds_t count = 1;
    const bool input = (events & POLLIN) != 0 || fd < 0;
    WakeSources *sources[2] = {input ? wake_ : nullptr, input ? extra_ : nullptr};
    nfds_t first[3] = {1, 1, 1};  // where each source's descriptors begin
    for (size_t s = 0; s < 2; ++s) {
        if (sources[s] != nullptr) {
            int more[kMost];
            const size_t n = sources[s]->wake_fds(more, kMost - count);
            for (size_t i = 0; i < n; ++i) fds[count++] = {more[i], POLLIN, 0};
        }
        first[s + 1] = count;
    }
    timespec ts = as_timespec(wait);
    const std::optional<int> kept = events == POLLIN ? wait_registered(fds, count, sources, ts)
                                                     : std::nullopt;
    int ready = kept ? *kept : ::ppoll(fds, count, &ts, watch_ ? watch_->wait_mask() : nullptr);
    if (caught() != 0) return -1;
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (size_t s = 0; s < 2; ++s) {
        if (sources[s] == nullptr) continue;
        int woke[kMost];
        size_t n = 0;
        for (nfds_t i = first[s]; i < first[s + 1]; ++i)
            if (fds[i].revents != 0) woke[n++] = fds[i].fd;
        sources[s]->woken(woke, n);
    }
    return fds[0].revents != 0 ? 1 : 0;
}

IdleWait::Ended Waiter::wait_idle(int fd, std::chrono::microseconds wait)
{
    using Ended = IdleWait::Ended;
    const Registered &r = registered_;
    if (caught() != 0 || !r.usable || r.count == 0 || r.fds[0] != fd || r.sources[0] != wake_ ||
        r.sources[1] != extra_)
        return Ended::unknown;
    for (size_t s = 0; s < 2; ++s)
        if (r.sources[s] != nullptr && r.sources[s]->fd_generation() != r.generations[s])
            return Ended::unknown;
    const timespec ts = as_timespec(wait);
    epoll_event got[kMost];
    const int n = ::epoll_pwait2(epoll_.get(), got, static_cast<int>(kMost), &ts,
                                 watch_ ? watch_->wait_mask() : nullptr);
    if (n == 0 && caught() == 0) return Ended::time_up;
    // A signal caught: the receive that follows tells the caller's end.
    return n >= 0 || errno == EINTR ? Ended::ready : Ended::unknown;
}

std::optional<int> Waiter::wait_registered(pollfd *fds, size_t count, WakeSources *const *sources,
                                           const timespec &ts)
{
    std::array<std::optional<uint64_t>, 2> generations;
    for (size_t s = 0; s < 2; ++s) {
        if (sources[s] == nullptr) continue;
        generations[s] = sources[s]->fd_generation();
        if (!generations[s]) return std::nullopt;  // no promise: poll afresh
    }
    if (!same_set(fds, count, sources, generations)) register_set(fds, count, sources, generations);
    if (!registered_.usable) return std::nullopt;
    epoll_event got[kMost];
    const int n = ::epoll_pwait2(epoll_.get(), got, static_cast<int>(kMost), &ts,
                                 watch_ ? watch_->wait_mask() : nullptr);
    if (n < 0 && errno != EINTR) {
        registered_.usable = false;  // epoll_pwait2 not there (an older kernel): ppoll from now on
        return std::nullopt;
    }
    if (n < 0) return n;
    for (int i = 0; i < n; ++i)
        for (size_t k = 0; k < count; ++k)
            if (fds[k].fd == got[i].data.fd) fds[k].revents = static_cast<short>(got[i].events);
    return n;
}

bool Waiter::same_set(const pollfd *fds, size_t count, WakeSources *const *sources,
                      const std::array<std::optional<uint64_t>, 2> &generations) const
{
    const Registered &r = registered_;
    if (!epoll_ || r.count != count || r.generations != generations ||
        r.sources[0] != sources[0] || r.sources[1] != sources[1])
        return false;
    for (size_t i = 0; i < count; ++i)
        if (r.fds[i] != fds[i].fd) return false;
    return true;
}

// A new set each time, never one changed in place: a registration whose
// descriptor was closed is gone with it, and one left over must not answer
// for a file that reused its number.
void Waiter::register_set(const pollfd *fds, size_t count, WakeSources *const *sources,
                          const std::array<std::optional<uint64_t>, 2> &generations)
{
    Registered r;
    r.count = count;
    r.sources = {sources[0], sources[1]};
    r.generations = generations;
    for (size_t i = 0; i < count; ++i) r.fds[i] = fds[i].fd;
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    r.usable = static_cast<bool>(epoll_);
    for (size_t i = 0; i < count && r.usable; ++i) {
        if (fds[i].fd < 0) continue;
        // A descriptor given twice, or one epoll cannot watch (a regular
        // file), leaves this set to ppoll.
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fds[i].fd;
        r.usable = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fds[i].fd, &e) == 0;
    }
    registered_ = r;
}

}  // namespace kelmo
