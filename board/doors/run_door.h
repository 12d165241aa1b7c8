// Menu function 5: a door of the board run for the caller, as DOORS.INI
// sets it, on a pseudo-terminal or a socket, with its own drop file, a clean
// environment, its time limit and its end logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "board/charset.h"
#include "board/doors/door_reaper.h"
#include "board/host_side.h"
#include "board/link/caller_link.h"

namespace kelmo {

// What a node knows of its caller's terminal, for doors.
struct CallerTerminal {
    std::string kind = "local";  // the caller kind's name
    std::string type;  // the terminal type the client gave; empty: not known
    // The caller's window (columns, rows), 0 where not known; asked at
    // each door's start, since telnet clients tell it when they like.
    std::function<std::pair<uint16_t, uint16_t>()> window;
};

// The window a door is given: a caller's claimed window (a client may say
// 65535 x 65535) within 20 to 400 columns and 10 to 200 rows; 0, not
// known, stays 0.
struct DoorWindow {
    static constexpr uint16_t kFewestColumns = 20, kMostColumns = 400;
    static constexpr uint16_t kFewestRows = 10, kMostRows = 200;
    std::pair<uint16_t, uint16_t> size;  // columns, rows
    bool clamped = false;                // the caller's was outside
};
DoorWindow door_window(std::pair<uint16_t, uint16_t> callers);

// How a door's run ended, for a session that looks closer than the log.
struct DoorRunEnd {
    std::string how;      // "by itself" ("by the server" for a door server), "its time is up", "caller gone"
    int status = 0;       // the door's wait status
    bool killed = false;  // it was still there when the grace after SIGHUP was over
    std::chrono::steady_clock::duration took{};
    DoorReaping reaping;  // the processes of it the board ended
    std::string errors;   // the first lines of its standard error, quoted (StderrHead)
};

// What a door run needs of the caller's session.
class DoorSession {
public:
    struct Caller {
        std::string name;
        int node = 1;
        std::string settings_dir;
        const CallerTerminal *terminal = nullptr;
        std::optional<std::chrono::microseconds> time_left;  // none: no limit
    };

    virtual ~DoorSession() = default;
    virtual Caller door_caller() const = 0;
    virtual void door_log(const std::string &event) = 0;
    // Sends bytes in the PC set to the caller at once, as a module's output
    // goes (watchers see it); false once the caller is gone.
    virtual bool door_send(std::string_view bytes) = 0;
    // Waits up to wait for the caller's keys (none are read unless read is
    // set) or one of the wake sources given to door_wake; what was typed is
    // appended to keys, as UTF-8, and counts as the caller's activity.  False once the
    // caller is gone, or out of time (idle or the session's limit).
    virtual bool door_wait(std::string &keys, bool read, std::chrono::microseconds wait) = 0;
    // Has the caller's waits also end for extra's descriptors (nullptr: no
    // more); false when they cannot, and door_wait then returns within a
    // short slice.
    virtual bool door_wake(WakeSources *extra) = 0;

    // A run told in more detail to a session that wants it (the door
    // doctor); nothing by default.  The drop file as written; the door's
    // output as it wrote it, before any change of character set; the end.
    virtual void door_drop_written(const std::string & /*name*/, const std::string & /*text*/) {}
    virtual void door_wrote(std::string_view /*raw*/) {}
    virtual void door_ended(const DoorRunEnd & /*end*/) {}
};

// A door ignoring SIGHUP gets SIGKILL this long after it.
inline constexpr std::chrono::seconds kDoorKillGrace{5};

// Runs the door named; go_on unless the caller is gone.
Status run_door(DoorSession &session, const std::string &name);

}  // namespace kelmo
