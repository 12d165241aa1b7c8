// One child of the SSH front: it serves one caller from the key exchange
// to the end of the relay, and while the caller logs on it has a word with
// the front over a SOCK_SEQPACKET pair of its own.  kAskWait asks how long
// to wait before the next try of a password or key (the address's back-off
// as it stands, which the front asks the listener), answered with two
// bytes of seconds, high byte first (0xFFFF: no try now, the caller is let
// go); the child's end closing tells the front it logged on or is gone.
#pragma once

#include <libssh/server.h>

#include <chrono>
#include <optional>
#include <string>

#include "board/activity_log.h"
#include "board/logon/users_file.h"
#include "board/ssh/caller_keys.h"

namespace kelmo {

inline constexpr char kAskWait = 'W';

struct FrontChild {
    const UsersFile *users;  // nullptr: anyone is let in as the board's guest
    const CallerKeys *keys;
    ActivityLog *log;
    int channel;          // to the listener
    int control;          // to the front
    std::string peer;     // the caller's, as the log says it (a PROXY header's source)
    std::string address;  // its address alone, as the back-off counts it
};

// In a new child of the front: serves the caller on fd, then ends.
[[noreturn]] void serve_front_child(ssh_bind bind, int fd, const FrontChild &child);

// The front's answer to a child's kAskWait; none: no try now.
void answer_child(int control, std::optional<std::chrono::seconds> wait);

}  // namespace kelmo
