/*
 * Runs the configured modules in order over one link and turns how that went into an exit status.
 * The shorter overload makes the log and key handlers itself and passes them on; the longer one
 * puts a capture layer over the link when asked, starts the session on the topmost layer, and
 * stops early when a module cannot run or the caller leaves.
 */
#include "board/caller_session.h"

#include <iostream>
#include <optional>

#include "board/activity_log.h"
#include "board/link/capture_link.h"

namespace kelmo {

int run_session(const RunConfig &config, CallerLink &link, const std::vector<std::string> &notes)
{
    SessionShared shared(config);
    return run_session(config, link, shared, notes);
}

int run_session(const RunConfig &config, CallerLink &link, SessionShared &shared,
                const std::vector<std::string> &notes)
{
    ActivityLog &log = shared.log;
    // Declared before session so that it is destroyed after it: session talks to top, which may be
    // this layer.
    std::optional<CaptureLink> capture;
    if (!config.capture_file.empty()) capture.emplace(link, config.capture_file);
    CallerLink &top = capture ? static_cast<CallerLink &>(*capture) : link;
    SessionConfig session_config = config.session;
    session_config.node = config.node;
    ModuleServices session(std::move(session_config), top, log, &shared.keys);
    log.write("session started");
    for (const std::string &note : notes) log.write(note);
    int status = 0;
    for (const std::string &name : config.modules) {
        RunOutcome outcome = session.run_module(name);
        if (outcome == RunOutcome::unknown_version) {
            std::cerr << "bbs-host: module " << name
                      << " does not speak this host's interface version\n";
            status = 1;
            break;
        }
        if (outcome == RunOutcome::failed || outcome == RunOutcome::not_found) {
            std::cerr << "bbs-host: module " << name << " could not be run; see the log\n";
            status = 1;
            break;
        }
        if (session.caller_gone()) break;
    }
    // A failed store makes the status 1 even when every module ran or the caller left.
    if (session.store_failed()) status = 1;
    top.closing();
    log.write(session.caller_gone() ? "caller gone (" + session.gone_reason() + "), session ended"
                                    : std::string("session ended"));
    return status;
}

}  // namespace kelmo
