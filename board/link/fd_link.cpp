#include "board/link/fd_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmo {
namespace {

timespec as_timespec(std::chrono::microseconds wait)
{
    if (wait.count() < 0) wait = std::chrono::microseconds(0);
    return {static_cast<time_t>(wait.count() / 1000000),
            static_cast<long>(wait.count() % 1000000) * 1000};
}

std::string signal_reason(int signal_number)
{
    if (signal_number == kBoardStopSignal) return "board stopped";
    return signal_number == SIGHUP ? "SIGHUP" : signal_number == SIGTERM ? "SIGTERM" : "signal";
}

}  // namespace

FdLink::FdLink(int in_fd, int out_fd, const HangupWatch *watch)
    : in_(in_fd), out_(out_fd), watch_(watch)
{
    struct stat st {};
    out_is_socket_ = fstat(out_fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool FdLink::lose(std::string reason)
{
    if (!closed_) reason_ = std::move(reason);
    closed_ = true;
    return false;
}

bool FdLink::lose_to_signal()
{
    const int caught = watch_ != nullptr ? watch_->caught() : 0;
    if (caught == 0) return lose("hang-up");
    // The goodbye is plain ASCII, the same in every layer above; it goes out
    // only when there is room at once.
    if (caught == kBoardStopSignal && !closed_) {
        ssize_t ignored = out_is_socket_ ? ::send(out_, kBoardStopped.data(), kBoardStopped.size(),
                                                  MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : ::write(out_, kBoardStopped.data(), kBoardStopped.size());
        (void)ignored;
    }
    return lose(signal_reason(caught));
}

int FdLink::wait_for(int fd, short events, std::chrono::microseconds wait)
{
    if (watch_ != nullptr && watch_->caught() != 0) return -1;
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
    if (watch_ != nullptr && watch_->caught() != 0) return -1;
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

bool FdLink::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    if (closed_) return false;
    int ready = wait_for(max == 0 ? -1 : in_, POLLIN, wait);
    if (ready < 0) return lose_to_signal();
    if (ready == 0 || max == 0) return true;
    char buffer[4096];
    ssize_t n = ::read(in_, buffer, std::min(max, sizeof buffer));
    if (n > 0) {
        in.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return lose("hang-up");
}

bool FdLink::send(std::string_view bytes)
{
    if (closed_) return false;
    auto last_progress = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
        ssize_t n = out_is_socket_ ? ::send(out_, bytes.data(), bytes.size(),
                                            MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return lose("hang-up");
        auto left = kStallLimit - (std::chrono::steady_clock::now() - last_progress);
        if (left <= std::chrono::steady_clock::duration::zero())
            return lose("output stalled");
        int ready = wait_for(out_, POLLOUT,
                             std::chrono::duration_cast<std::chrono::microseconds>(left));
        if (ready < 0) return lose_to_signal();
    }
    return true;
}

}  // namespace kelmo
