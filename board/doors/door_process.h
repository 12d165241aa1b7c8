// A door's process: started as the leader of its own session on a
// pseudo-terminal or a socket, with only the descriptors it is meant to
// have, and ended by its process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/fd.h"
#include "board/problem.h"

namespace kelmo {

// The descriptor a socket door finds its caller on.
inline constexpr int kDoorSocketFd = 3;

struct DoorLaunch {
    std::string program;            // a path
    std::vector<std::string> args;  // args[0] is what the door is called
    std::vector<std::string> env;   // "NAME=value", the whole environment
    std::string dir;                // working directory
    enum class Io { pty, socket_pair, caller_socket } io = Io::pty;
    int caller_socket = -1;         // for caller_socket: given as kDoorSocketFd
    uint16_t columns = 80, rows = 25;  // the pty's window
};

class DoorProcess {
public:
    // The running door, or why it could not be started (its program could
    // not be run, the pty or socket pair could not be made).
    static Result<DoorProcess> start(const DoorLaunch &launch);

    DoorProcess(DoorProcess &&other) noexcept;
    DoorProcess &operator=(DoorProcess &&) = delete;
    ~DoorProcess();  // a door still running is killed and reaped

    // Our end of the door's pty or socket pair (non-blocking); -1 when the
    // door has the caller's own socket.
    int channel() const { return channel_.get(); }
    void close_channel() { channel_.reset(); }
    // Readable once the door has ended; -1 when the system has none.
    int exit_fd() const { return exit_.get(); }
    // The door's wait status once it has ended; never waits.
    std::optional<int> reap();
    // SIGHUP to the door's process group; SIGKILL to it when the door is
    // still there after grace.  The wait status; killed says whether
    // SIGKILL was needed.
    int stop(std::chrono::milliseconds grace, bool &killed);

private:
    DoorProcess(pid_t pid, Fd channel, Fd exit) : pid_(pid), channel_(std::move(channel)), exit_(std::move(exit)) {}
    // Waits up to wait for the door to end.
    bool ended_within(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    std::optional<int> status_;
    Fd channel_;
    Fd exit_;
};

// How a wait status reads in the log: "exit status 0", "signal 9 (KILL)".
std::string door_end_text(int wait_status);

}  // namespace kelmo
