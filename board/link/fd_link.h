// A caller on a pair of descriptors: a terminal, pipes, or one socket for
// both ways.  The descriptors stay owned by whoever opened them.
#pragma once

#include <chrono>
#include <string>

#include "board/link/caller_link.h"
#include "board/link/hangup_watch.h"

namespace kelmo {

class FdLink : public CallerLink {
public:
    // Output that makes no progress this long means the caller is gone.
    static constexpr std::chrono::seconds kStallLimit{30};
    static constexpr std::string_view kBoardStopped = "\r\nThe board is going down now, goodbye.\r\n";

    // watch, when given, lets SIGHUP and SIGTERM end every wait, and the
    // caller is then gone for that reason; when the board stops, the caller
    // is told kBoardStopped first and is gone as "board stopped".
    FdLink(int in_fd, int out_fd, const HangupWatch *watch = nullptr);
    // Waits for input also end when one of wake's descriptors is ready
    // (receive then returns true with nothing read); waits for room to send
    // do not.  wake must outlive this link.
    void wake_on(WakeSources *wake) { wake_ = wake; }

    // One read of at most max bytes once input is ready; waits to the
    // microsecond.
    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    // Writes on a socket never block: the rest waits for room, at most
    // kStallLimit without progress.
    bool send(std::string_view bytes) override;
    std::string gone_reason() const override { return reason_; }

private:
    // ppoll for events on fd (-1: none), and for input the wake descriptors,
    // under the watch's mask; 1 when fd is ready, 0 when not, -1 when a
    // watched signal came or the poll failed.
    int wait_for(int fd, short events, std::chrono::microseconds wait);
    bool lose(std::string reason);
    // The caller is gone for the signal the watch caught.
    bool lose_to_signal();

    int in_;
    int out_;
    const HangupWatch *watch_;
    WakeSources *wake_ = nullptr;
    bool out_is_socket_ = false;
    bool closed_ = false;
    std::string reason_ = "hang-up";
};

}  // namespace kelmo
