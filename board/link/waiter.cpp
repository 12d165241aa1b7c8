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
    constexpr size_t kMost = 8;
    pollfd fds[kMost] = {{fd, events, 0}};
    nfds_t count = 1;
    WakeSources *wake = (events & POLLIN) != 0 ? wake_ : nullptr;
    if (wake != nullptr) {
        int extra[kMost - 1];
        const size_t n = wake->wake_fds(extra, kMost - 1);
        for (size_t i = 0; i < n; ++i) fds[count++] = {extra[i], POLLIN, 0};
    }
    timespec ts = as_timespec(wait);
    int ready = ::ppoll(fds, count, &ts, watch_ ? watch_->wait_mask() : nullptr);
    if (caught() != 0) return -1;
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (wake != nullptr) {
        int woke[kMost - 1];
        size_t n = 0;
        for (nfds_t i = 1; i < count; ++i)
            if (fds[i].revents != 0) woke[n++] = fds[i].fd;
        wake->woken(woke, n);
    }
    return fds[0].revents != 0 ? 1 : 0;
}

}  // namespace kelmo
