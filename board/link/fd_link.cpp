#include "board/link/fd_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmo {
namespace {

std::string signal_reason(int signal_number)
{
    return signal_number == SIGHUP ? "SIGHUP" : signal_number == SIGTERM ? "SIGTERM"
                                                                         : "signal";
}

}  // namespace

FdLink::FdLink(int in_fd, int out_fd, const HangupWatch *watch)
    : in_(in_fd), out_(out_fd), waiter_(watch)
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

bool FdLink::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    if (closed_) return false;
    int ready = waiter_.wait(max == 0 ? -1 : in_, POLLIN, wait);
    if (ready < 0) return lose(waiter_.caught() ? signal_reason(waiter_.caught()) : "hang-up");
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
        int ready = waiter_.wait(out_, POLLOUT,
                                 std::chrono::duration_cast<std::chrono::microseconds>(left));
        if (ready < 0 && waiter_.caught()) return lose(signal_reason(waiter_.caught()));
        if (ready < 0) return lose("hang-up");
    }
    return true;
}

}  // namespace kelmo
