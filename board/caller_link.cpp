/*
 * Carries a caller's bytes between two file descriptors and a queue of characters. FdLink waits
 * with poll and reads one buffer at most per call; InputQueue's poll and next ask it for more only
 * when the queue is empty. Each side keeps a flag for the end of the caller, and once it is set no
 * further read is tried.
 */
#include "board/caller_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelmo {

bool FdLink::receive(std::string &in, std::chrono::milliseconds wait)
{
    if (closed_) return false;
    pollfd p{in_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    // A signal that cuts the wait short counts as no input yet, so true may come with nothing
    // appended.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char buffer[4096];
    ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n > 0) {
        in.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    closed_ = true;
    return false;
}

bool FdLink::send(std::string_view bytes)
{
    if (charset_ == Charset::utf8) return write_all(cp437_to_utf8(bytes));
    return write_all(bytes);
}

bool FdLink::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // The descriptor is non-blocking and full: wait up to a second for room, then try the
            // rest again.
            if (errno == EAGAIN) {
                pollfd p{out_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool InputQueue::pump(std::chrono::milliseconds wait)
{
    if (gone_) return false;
    std::string arrived;
    if (!link_.receive(arrived, wait)) gone_ = true;
    // Done even when the link has just reported the end, so bytes that came with it are still
    // handed out.
    queued_.insert(queued_.end(), arrived.begin(), arrived.end());
    return !gone_;
}

char InputQueue::poll()
{
    if (queued_.empty()) pump(std::chrono::milliseconds(0));
    if (queued_.empty()) return 0;
    char c = queued_.front();
    queued_.pop_front();
    return c;
}

bool InputQueue::next(char &c)
{
    while (queued_.empty())
        if (!pump(std::chrono::milliseconds(1000))) return false;
    c = queued_.front();
    queued_.pop_front();
    return true;
}

}  // namespace kelmo
