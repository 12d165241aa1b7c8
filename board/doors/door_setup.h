// A door's run set up before it starts: a directory of the node's own for
// the run, the drop file written there, the window the door is given, its
// clean environment and its command line with the caller's values in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "board/doors/door_process.h"
#include "board/doors/door_spec.h"
#include "board/doors/run_door.h"
#include "board/problem.h"

namespace kelmo {

// The node's private directory for one run, removed with all in it.
class DoorRunDir {
public:
    static Result<DoorRunDir> make(int node);
    DoorRunDir(DoorRunDir &&other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~DoorRunDir();
    const std::string &path() const { return path_; }

private:
    explicit DoorRunDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// A door ready to start.
struct PreparedDoor {
    DoorRunDir dir;
    DoorLaunch launch;
    std::string drop_name;  // the drop file's, or "no drop file"
    std::optional<std::chrono::microseconds> time;
    std::optional<std::pair<uint16_t, uint16_t>> clamped;  // the caller's window, when it was
};

// The door's time: the smaller of its own minutes and the caller's time
// left; nullopt for neither.
std::optional<std::chrono::microseconds> door_time(const DoorSpec &door, const DoorSession::Caller &caller);

// A terminal type the machine's terminfo knows, as it is or in lower case;
// "ansi" when it knows neither.
std::string known_terminal(const std::string &type);

// The door set up for the caller (its drop file, as written, told to the
// session), or why it cannot be run for them.
Result<PreparedDoor> prepare_door(DoorSession &session, const DoorSpec &door,
                                  const DoorSession::Caller &session_caller);

}  // namespace kelmo
