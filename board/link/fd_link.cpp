#include "board/link/fd_link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace kelmo {

FdLink::FdLink(int in_fd, int out_fd, const HangupWatch *watch, StallRule stall)
    : in_(in_fd), out_(out_fd), waiter_(watch), stall_(stall)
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
    const int caught = waiter_.caught();
    if (caught == 0) return lose("hang-up");
    // The goodbye is plain ASCII, the same in every layer above; it goes out
    // only when there is room at once.
    if (caught == kBoardStopSignal && !closed_) {
        ssize_t ignored = out_is_socket_ ? ::send(out_, kBoardStopped.data(), kBoardStopped.size(),
                                                  MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : ::write(out_, kBoardStopped.data(), kBoardStopped.size());
        (void)ignored;
    }
    return lose(hangup_reason(caught));
}

bool FdLink::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    if (closed_) return false;
    int ready = waiter_.wait(max == 0 ? -1 : in_, POLLIN, wait);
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

long long FdLink::unsent() const
{
    int n = 0;
    // TIOCOUTQ is SIOCOUTQ: a socket's unsent bytes, or a terminal's.
    if (ioctl(out_, TIOCOUTQ, &n) == 0 || ioctl(out_, FIONREAD, &n) == 0) return n;
    return 0;
}

bool FdLink::send(std::string_view bytes)
{
    if (closed_) return false;
    using Clock = std::chrono::steady_clock;
    // Since output began to wait: when the caller's side last took at least
    // stall_.least bytes, and how much it had taken then.
    std::optional<std::pair<Clock::time_point, long long>> mark;
    long long written = 0;
    while (!bytes.empty()) {
        ssize_t n = out_is_socket_ ? ::send(out_, bytes.data(), bytes.size(),
                                            MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return lose("hang-up");
        // What the kernel holds unsent is not taken.
        const auto now = Clock::now();
        const long long taken = written - unsent();
        if (!mark || taken - mark->second >= static_cast<long long>(stall_.least))
            mark.emplace(now, taken);
        auto left = mark->first + stall_.time - now;
        if (left <= Clock::duration::zero()) return lose("output stalled");
        int ready = waiter_.wait(out_, POLLOUT,
                                 std::chrono::ceil<std::chrono::microseconds>(left));
        if (ready < 0) return lose_to_signal();
    }
    return true;
}

}  // namespace kelmo
