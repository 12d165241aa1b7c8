// One caller's whole session on a link: the log opened, the modules run in
// order, and how it ended logged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/link/caller_link.h"
#include "board/logon/logon.h"
#include "board/session.h"

namespace kelmo {

struct RunConfig {
    SessionConfig session;
    std::vector<std::string> modules;
    std::string log_file;      // empty: no log
    std::string capture_file;  // empty: no capture
    int node = 1;
    // Network callers log on with a name and a password when given; the
    // session then has their identity instead of caller and flags above.
    std::optional<LogonConfig> logon;
    // Where the node offers its caller's screen; empty: the default run
    // directory, and none for a caller on the local terminal.
    std::string run_dir;
    // Told once the session and its log exist, and again just before the
    // session's last log line (a layer that serves the sysop uses them).
    std::function<void(Session &, ActivityLog &)> session_started;
    std::function<void()> session_ending;
};

// Runs config.modules one after another for the caller on link, stopping
// when the caller is gone.  notes are logged after "session started" (how
// the caller came, the character set chosen).  Exit status: 0 when the
// session ran, also when the caller left; 1 when a module could not be run
// (said on standard error).  Throws std::system_error when the log or the
// capture cannot be opened.
int run_session(const RunConfig &config, CallerLink &link,
                const std::vector<std::string> &notes = {});

}  // namespace kelmo
