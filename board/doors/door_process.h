// A door's process: started as the leader of its own session on a
// pseudo-terminal or a socket, with only the descriptors it is meant to
// have and its standard error kept apart, and ended with everything it
// left behind (board/doors/door_reaper.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/doors/door_reaper.h"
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
    // pty: the door's terminal is descriptors 0 and 1; socket_pair: one end
    // of a socket pair is kDoorSocketFd, 0 and 1 are /dev/null.  Either
    // way 2 is a pipe to error_channel().
    enum class Io { pty, socket_pair } io = Io::pty;
    uint16_t columns = 80, rows = 25;  // the pty's window
};

struct DoorEnd {
    int status = 0;  // the leader's wait status
    DoorReaping reaping;
};

class DoorProcess {
public:
    // The running door, or why it could not be started (its program could
    // not be run, the pty or socket pair could not be made).
    static Result<DoorProcess> start(const DoorLaunch &launch);

    DoorProcess(DoorProcess &&other) noexcept;
    DoorProcess &operator=(DoorProcess &&) = delete;
    ~DoorProcess();  // a door still running is killed and reaped

    // Our end of the door's pty or socket pair (non-blocking).
    int channel() const { return channel_.get(); }
    void close_channel() { channel_.reset(); }
    // Our end of the pipe that is the door's standard error (non-blocking).
    int error_channel() const { return errors_.get(); }
    void close_error_channel() { errors_.reset(); }
    // Readable once the door's leader has ended; -1 when the system has none.
    int exit_fd() const { return exit_.get(); }
    // The leader's wait status once it has ended; never waits, and leaves
    // it unreaped, so that its group's number stays the door's.
    std::optional<int> ended();
    // Ends every process of the door (end_door_processes, grace before
    // SIGKILL), then reaps the leader.
    DoorEnd end_all(std::chrono::milliseconds grace);

private:
    DoorProcess(pid_t pid, Fd channel, Fd errors, Fd exit, std::set<pid_t> before)
        : pid_(pid), channel_(std::move(channel)), errors_(std::move(errors)), exit_(std::move(exit)),
          before_(std::move(before)) {}

    pid_t pid_ = -1;
    std::optional<int> status_;
    bool reaped_ = false;
    Fd channel_;
    Fd errors_;
    Fd exit_;
    std::set<pid_t> before_;  // this process's children from before the door
};

// How a wait status reads in the log: "exit status 0", "signal 9 (KILL)".
std::string door_end_text(int wait_status);

}  // namespace kelmo
