// One caller's whole session on a link: the log opened, the modules run in
// order, and how it ended logged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "board/activity_log.h"
#include "board/link/caller_link.h"
#include "board/local_keys.h"
#include "board/logon/logon.h"
#include "board/module_services.h"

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
    // Where the node offers its caller's screen (empty: the default run
    // directory); a caller on the local terminal only when it was given.
    std::string run_dir;
    bool run_dir_given = false;
    // How long a node waits for a caller whose line dropped (0: not at
    // all); only a caller known again is waited for: one who logged on as
    // a caller of the users file (known_again: again when they log on
    // again), or a browser caller whose page holds the session's resume
    // token.
    std::chrono::seconds resume{0};
    bool known_again = false;
};

// What a session shares with the layers under it, made before them: its
// log and the running modules' local-key handlers.
struct SessionShared {
    explicit SessionShared(const RunConfig &config)
        : log(config.log_file, config.node, config.session.caller) {}
    ActivityLog log;
    LocalKeys keys;
};

// Runs config.modules one after another for the caller on link, stopping
// when the caller is gone.  notes are logged after "session started" (how
// the caller came, the character set chosen).  link is told it is closing
// just before the session's last log line.  Exit status: 0 when the
// session ran, also when the caller left; 1 when a module could not be run
// (said on standard error).  Throws std::system_error when the log or the
// capture cannot be opened.
int run_session(const RunConfig &config, CallerLink &link, SessionShared &shared,
                const std::vector<std::string> &notes = {});
// The same with a log and handlers of its own.
int run_session(const RunConfig &config, CallerLink &link,
                const std::vector<std::string> &notes = {});

}  // namespace kelmo
