/*
 * Builds the stack of links for each kind of caller and runs the session on top of it. The
 * descriptor link is at the bottom, telnet above it where spoken, then the character set
 * conversion; socket callers log on over that stack before the session starts, and run_watched
 * adds the watch layer last. The layers are locals that refer to the one below, so they are
 * declared from the bottom up and destroyed in the opposite order.
 */
#include "board/connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "board/activity_log.h"
#include "board/charset.h"
#include "board/console/node_watch.h"
#include "board/link/charset_link.h"
#include "board/link/fd_link.h"
#include "board/link/hangup_watch.h"
#include "board/link/telnet_link.h"
#include "board/terminal_mode.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kTerminalTypeWait{1};

std::optional<Charset> forced(const std::string &option)
{
    if (option == "utf8") return Charset::utf8;
    if (option == "cp437") return Charset::cp437;
    return std::nullopt;
}

// The caller logged on when a users file is given: config with their
// identity, or nothing when they did not log on.
std::optional<RunConfig> logged_on(const RunConfig &config, CallerLink &link,
                                   const std::string &peer)
{
    // Without a users file config passes unchanged, its caller and flags as they stand.
    if (!config.logon) return config;
    // No name is known yet, so its lines carry an empty caller; this log is gone again before the
    // session starts.
    ActivityLog log(config.log_file, config.node, "");
    auto caller = log_on(link, *config.logon, log, peer);
    if (!caller) return std::nullopt;
    RunConfig run = config;
    run.session.caller = caller->name;
    run.session.flags = caller->flags;
    return run;
}

// The host's own terminal is the sysop's: a terminal both ways, and the
// caller is on another descriptor.
bool sysop_terminal(int caller_fd)
{
    return caller_fd != STDIN_FILENO && caller_fd != STDOUT_FILENO && isatty(STDIN_FILENO) &&
           isatty(STDOUT_FILENO);
}

// The session over link with the node's watch layer on top: the caller's
// screen offered on the watch socket when offer is set, and shown on the
// local console when console is.  transport's waits end when a watcher has
// something.
int run_watched(const RunConfig &config, CallerLink &link, FdLink &transport,
                const std::vector<std::string> &notes, bool offer, bool console)
{
    NodeWatch watch(link, config.node, config.session.caller);
    if (auto problem = offer ? watch.offer(config.run_dir) : std::nullopt)
        std::cerr << "bbs-host: node " << config.node << ": no watch socket: " << *problem << "\n";
    if (console) watch.add_console(STDIN_FILENO, STDOUT_FILENO, locale_charset());
    // The transport outlives this function's watch, so the pointer is taken back below once the
    // session is over.
    transport.wake_on(&watch);
    RunConfig run = config;
    // The session is made inside run_session, hence the hook; the handlers keep references to it
    // and to the log, so they must be detached before either goes.
    run.session_started = [&watch](Session &session, ActivityLog &log) {
        watch.attach({[&session](uint16_t key) { return session.local_key(key); },
                      [&log](std::string_view event) { log.write(event); }});
    };
    run.session_ending = [&watch] { watch.detach(); };
    int status = run_session(run, watch, notes);
    transport.wake_on(nullptr);
    return status;
}

}  // namespace

int serve_local(const RunConfig &config, const std::string &charset)
{
    RawTerminal raw(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(STDIN_FILENO, STDOUT_FILENO, &watch);
    // With no charset forced, output that is not a terminal gets the code page 437 bytes
    // unchanged.
    Charset chosen = forced(charset).value_or(
        isatty(STDOUT_FILENO) ? locale_charset() : Charset::cp437);
    CharsetLink link(fd_link, chosen);
    return run_watched(config, link, fd_link, {}, !config.run_dir.empty(), false);
}

int serve_telnet(const RunConfig &config, int fd, TelnetCodec::Mode mode,
                 const std::string &charset, const std::string &kind, const std::string &peer,
                 bool local_console)
{
    const bool console = local_console && sysop_terminal(fd);
    std::optional<RawTerminal> raw;
    // Raw mode is set on the sysop's terminal only when it shows the caller's screen; otherwise it
    // is left as it is.
    if (console) raw.emplace(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(fd, fd, &watch);
    TelnetLink telnet(fd_link, mode);
    std::string note = kind + " from " + peer;
    Charset chosen = Charset::cp437;
    if (auto set = forced(charset)) {
        chosen = *set;
        note += ", charset " + std::string(charset_name(chosen)) + " (as told)";
    } else if (mode == TelnetCodec::Mode::negotiate) {
        bool ok = true;
        // The answer decides the conversion, so it must be in before CharsetLink is made; no
        // answer within the second and a type no rule names both give code page 437, told apart
        // only in the note.
        auto type = telnet.terminal_type(kTerminalTypeWait, ok);
        chosen = type ? terminal_charset(*type) : Charset::cp437;
        note += ", charset " + std::string(charset_name(chosen)) +
                (type ? " (terminal type " + in_quotes(*type) + ")" : " (no terminal type)");
    } else {
        note += ", charset cp437 (door)";
    }
    CharsetLink link(telnet, chosen);
    auto run = logged_on(config, link, peer);
    // A caller who does not log on gives 0 too, with no session or watch socket made.
    return run ? run_watched(*run, link, fd_link, {note}, true, console) : 0;
}

int serve_plain(const RunConfig &config, int fd, const std::string &charset,
                const std::string &kind, const std::string &peer)
{
    HangupWatch watch;
    FdLink fd_link(fd, fd, &watch);
    Charset chosen = forced(charset).value_or(Charset::utf8);
    CharsetLink link(fd_link, chosen);
    auto run = logged_on(config, link, peer);
    return run ? run_watched(*run, link, fd_link,
                             {kind + " from " + peer + ", charset " + charset_name(chosen)}, true,
                             false)
               : 0;
}


}  // namespace kelmo
