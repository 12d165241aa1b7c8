#include "board/link/waiter.h"

#include <poll.h>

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
    constexpr size_t kMost = 12;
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
    int ready = ::ppoll(fds, count, &ts, watch_ ? watch_->wait_mask() : nullptr);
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

}  // namespace kelmo
