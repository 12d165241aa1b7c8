// One SSH caller in the front: the log-on, the one shell session it may
// open, its terminal, then the hand-over to the listener and the relay.
#pragma once

#include <libssh/server.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "board/activity_log.h"
#include "board/logon/users_file.h"
#include "board/ssh/caller_keys.h"

namespace kelmo {

struct SshCallerSetup {
    const UsersFile *users = nullptr;  // nullptr: anyone is let in as the board's guest
    const CallerKeys *keys = nullptr;  // the users' SSH keys, with users
    ActivityLog *log = nullptr;
    int channel = -1;  // to the listener
    std::string peer;
    std::function<void()> handed_over;  // called once the listener has the caller
    // The back-off after failed log-ons from the caller's address: asked
    // before each password or key is checked, how long to wait first (none:
    // the caller is let go), and told of each failure as it happens.
    std::function<std::optional<std::chrono::seconds>()> before_try;
    std::function<void()> failed;
};

// Serves session, accepted already, until the caller or their node goes.
// Only one session channel is opened, with a pty or without, for a shell;
// exec, subsystems, forwarding of ports or the agent, and every other
// channel or request are refused, and each refusal logged.  With users,
// public-key (the caller's keys), password and keyboard-interactive
// ("Password: ") log-on, three tries in all, a key that is not the
// caller's counting as a wrong password; before a try that must wait, the
// caller is told "Too many failed log-ons; please wait.", and one that may
// not try now "Too many failed log-ons; please call again later.".
void serve_ssh_caller(ssh_session session, const SshCallerSetup &setup);

}  // namespace kelmo
