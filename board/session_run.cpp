#include "board/session_run.h"

#include <iostream>
#include <optional>

#include "board/activity_log.h"
#include "board/link/capture_link.h"

namespace kelmo {

int run_session(const RunConfig &config, CallerLink &link, const std::vector<std::string> &notes)
{
    ActivityLog log(config.log_file, config.node, config.session.caller);
    std::optional<CaptureLink> capture;
    if (!config.capture_file.empty()) capture.emplace(link, config.capture_file);
    Session session(config.session, capture ? static_cast<CallerLink &>(*capture) : link, log);
    log.write("session started");
    for (const std::string &note : notes) log.write(note);
    if (config.session_started) config.session_started(session, log);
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
    if (session.store_failed()) status = 1;
    if (config.session_ending) config.session_ending();
    log.write(session.caller_gone() ? "caller gone (" + session.gone_reason() + "), session ended"
                                    : std::string("session ended"));
    return status;
}

}  // namespace kelmo
