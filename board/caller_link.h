// How bytes reach the caller and come back: one sink for output, one queue
// for input.  Modules never see the transport; the session only sees this.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "board/charset.h"

namespace kelmo {

class CallerLink {
public:
    virtual ~CallerLink() = default;
    // Appends what has arrived to in, waiting up to wait for it when nothing
    // has; false once the caller is gone and nothing more will come.
    virtual bool receive(std::string &in, std::chrono::milliseconds wait) = 0;
    // false when the caller can no longer be reached.
    virtual bool send(std::string_view bytes) = 0;
};

// A caller on a pair of file descriptors (a terminal, a pipe, a socket),
// sent bytes in charset.  The descriptors stay owned by whoever opened them.
class FdLink : public CallerLink {
public:
    FdLink(int in_fd, int out_fd, Charset charset = Charset::cp437)
        : in_(in_fd), out_(out_fd), charset_(charset) {}
    bool receive(std::string &in, std::chrono::milliseconds wait) override;
    bool send(std::string_view bytes) override;

private:
    bool write_all(std::string_view bytes);

    int in_;
    int out_;
    Charset charset_;
    bool closed_ = false;
};

// The session's input: what the link delivered and the session has not
// handed out yet.  Polls cost no system call while input is queued.  Once
// the link reports the caller gone, the session is over: waits end at once.
class InputQueue {
public:
    explicit InputQueue(CallerLink &link) : link_(link) {}
    // The next character, or 0 when none has arrived; never blocks.
    char poll();
    // Queues what arrives within wait (less when something comes sooner);
    // false once the caller is gone.
    bool pump(std::chrono::milliseconds wait);
    // The next character, waiting as long as it takes; false once gone.
    bool next(char &c);
    bool gone() const { return gone_; }

private:
    CallerLink &link_;
    std::deque<char> queued_;
    bool gone_ = false;
};

}  // namespace kelmo
