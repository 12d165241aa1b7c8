#include "board/connections/stack.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "board/activity_log.h"
#include "board/quoted.h"
#include "board/console/board_dirs.h"
#include "board/console/node_return.h"
#include "board/console/node_watch.h"
#include "board/console/watch_socket.h"
#include "board/caller_name.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/logon/logon.h"
#include "board/logon/users_file.h"
#include "board/terminal_mode.h"

namespace kelmo {
namespace {

constexpr char kNotHere[] = "You cannot call this board under that name.\r\n";

// A caller a front or a calling board has named: with a users file, as it
// holds them.
std::optional<RunConfig> vouched_for(const RunConfig &config, CallerLink &link, const CallerInfo &info)
{
    ActivityLog log(config.log_file, config.node, "");
    // Another board may name its callers in PC bytes.
    const std::string name = caller_name_as_utf8(info.name);
    const std::string who = "caller " + in_quotes(name) + " from " + info.peer;
    if (auto problem = bad_caller_name(name)) {
        log.write(who + " turned away: " + *problem);
        link.send(kNotHere);
        return std::nullopt;
    }
    RunConfig run = config;
    run.session.caller = name;
    if (!config.logon) return run;
    std::optional<UserEntry> entry;
    try {
        entry = UsersFile(config.logon->users_file).find(name);
    } catch (const std::exception &e) {
        tell_names_unchecked(link, log, info.peer, e.what());
        return std::nullopt;
    }
    if (!entry) {
        log.write(who + " turned away: not in the users file");
        link.send(kNotHere);
        return std::nullopt;
    }
    run.session.caller = entry->name;
    run.session.flags = entry->flags;
    // The SSH front logged them on against the users file, by key or
    // password; a trusted board named them (and only it may hand them back:
    // the node checks).
    run.known_again = info.kind == "ssh" || info.kind == "rlogin";
    return run;
}

}  // namespace

std::optional<Charset> probed_charset(CharsetProbe &probe, std::string &note,
                                      const std::string &before)
{
    const auto finding = probe.ask();
    if (!finding) return std::nullopt;
    note += ", charset " + std::string(charset_name(finding->charset)) + " (" +
            (before.empty() ? "" : before + "; ") + finding->how + ")";
    return finding->charset;
}

CallerTerminal stdio_terminal(const CallerKind &kind, const CallerInfo &told)
{
    const char *term = std::getenv("TERM");
    return {std::string(kind.name), term != nullptr ? term : "", [told] {
                winsize ws{};
                if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
                    return std::pair<uint16_t, uint16_t>(told.columns, told.rows);
                return std::pair<uint16_t, uint16_t>(ws.ws_col, ws.ws_row);
            }};
}

std::string arrival_note(const CallerKind &kind, const Arrival &arrival)
{
    std::string note(kind.log_name);
    if (!arrival.via.empty()) note += " " + arrival.via;
    return note + " from " + arrival.info.peer;
}

std::optional<RunConfig> identify(const RunConfig &config, CallerLink &link,
                                  const CallerInfo &info)
{
    if (!info.name.empty()) return vouched_for(config, link, info);
    if (!config.logon) return config;
    ActivityLog log(config.log_file, config.node, "");
    auto caller = log_on(link, *config.logon, log, info.peer);
    if (!caller) return std::nullopt;
    RunConfig run = config;
    run.session.caller = caller->name;
    run.session.flags = caller->flags;
    run.known_again = true;
    return run;
}

ResumableLink::MakeLine returning_line(const HangupWatch &watch)
{
    return [&watch](Fd fd, const ReturningLine &told) -> Result<std::unique_ptr<ResumableLink::Line>> {
        if (told.kind == "telnet") return telnet_line(std::move(fd), told, watch);
        if (told.kind == "ssh" || told.kind == "web") return relayed_line(std::move(fd), told, watch);
        if (told.kind == "rlogin") return rlogin_line(std::move(fd), told, watch);
        return Failed{"no line of a caller of kind " + in_quotes(told.kind) + " is taken back"};
    };
}

bool offer_return_here(const RunConfig &config, CallerLink &link, const Arrival &arrival, const ReturningLine &line)
{
    ActivityLog log(config.log_file, config.node, config.session.caller);
    const Returned r = offer_return(link, log, run_dir_or_default(config.run_dir), config.node, arrival.fd, line);
    if (r == Returned::handed && arrival.handed_on != nullptr) *arrival.handed_on = true;
    return r != Returned::new_call;
}

int serve_on_stdio(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                   bool offer, const PickCharset &pick)
{
    RawTerminal raw(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(STDIN_FILENO, STDOUT_FILENO, &watch);
    CharsetProbe probe(fd_link);
    std::vector<std::string> notes;
    const std::optional<Charset> chosen = pick(probe, notes);
    if (!chosen) return 0;
    CharsetLink link(probe, *chosen);
    RunConfig run = config;
    run.session.terminal = stdio_terminal(kind, arrival.info);
    return run_watched(run, arrival, link, fd_link.waiter(), notes, offer, false);
}

namespace {

// The session under the node's watch; resumable, when given, is the link
// under the watch and keeps the caller when their line drops.
int watched_session(const RunConfig &config, const Arrival &arrival, SessionShared &shared,
                    CallerLink &link, const std::function<void(WakeSources *)> &wake_on,
                    ResumableLink *resumable, std::vector<std::string> notes, bool offer,
                    bool console)
{
    NodeWatch::Hooks hooks{[&shared](uint16_t key) { return shared.keys.offer(key); },
                           [&shared](std::string_view event) { shared.log.write(event); },
                           [&shared] { return shared.keys.module(); }};
    if (resumable != nullptr) {
        hooks.take_back = [resumable](Fd fd, const ReturningLine &told) {
            return resumable->take_back(std::move(fd), told);
        };
        hooks.kept = [resumable](WatchStatus &status) {
            status.kept = resumable->by_name();
            status.away = resumable->detached() ? resumable->detached_for() : -1LL;
            status.token = resumable->token_digest();
        };
    }
    NodeWatch watch(link, config.node, config.session.caller, std::move(hooks));
    watch.describe(arrival.info.kind, arrival.info.peer);
    if (auto problem = offer ? watch.offer(config.run_dir, arrival.claim, arrival.watch_socket) : std::nullopt) {
        std::cerr << "bbs-host: node " << config.node << ": no watch socket: " << *problem << "\n";
        notes.push_back("no watch socket: " + *problem);
    } else if (offer) {
        // So that the sysop's commands find it from the settings directory.
        note_run_dir(config.session.settings_dir_text, run_dir_or_default(config.run_dir));
    }
    if (console) {
        watch.add_console(STDIN_FILENO, STDOUT_FILENO, locale_charset());
        notes.push_back("local console watching");
    }
    wake_on(&watch);
    int status = run_session(config, watch, shared, notes);
    wake_on(nullptr);
    return status;
}

}  // namespace

int run_watched(const RunConfig &config, const Arrival &arrival, CallerLink &link,
                Waiter &waiter, std::vector<std::string> notes, bool offer, bool console)
{
    SessionShared shared(config);
    return watched_session(config, arrival, shared, link,
                           [&waiter](WakeSources *wake) { waiter.wake_on(wake); }, nullptr,
                           std::move(notes), offer, console);
}

int run_resumable(const RunConfig &config, const Arrival &arrival, std::unique_ptr<ResumableLink::Line> line,
                  ResumableLink::MakeLine make, const HangupWatch *hangups,
                  std::vector<std::string> notes, bool console)
{
    SessionShared shared(config);
    ResumableLink link(std::move(line), arrival.info.kind, arrival.info.peer, config.known_again,
                       config.resume, hangups,
                       std::move(make),
                       shared.log);
    RunConfig run = config;
    const CallerInfo told = arrival.info;
    run.session.terminal = {arrival.info.kind, link.terminal_type(), [&link, told] {
                                const auto window = link.window();
                                return window.first != 0 ? window : std::pair(told.columns, told.rows);
                            }};
    return watched_session(run, arrival, shared, link,
                           [&link](WakeSources *wake) { link.wake_on(wake); }, &link,
                           std::move(notes), true, console);
}

int run_line(RunConfig &run, std::string_view kind, const Arrival &offered, const Arrival &served,
             std::unique_ptr<ResumableLink::Line> line, Charset chosen, const std::string &type,
             const HangupWatch &watch, std::string note, bool console, bool keep)
{
    if (keep && keeps_caller(run, *line)) {
        const auto [columns, rows] = line->window();
        const ReturningLine back{run.session.caller, std::string(kind), offered.info.peer,
                                 charset_name(chosen), type, columns, rows};
        if (run.known_again && offer_return_here(run, line->link(), offered, back)) return 0;
        return run_resumable(run, served, std::move(line), returning_line(watch), &watch,
                             {std::move(note)}, console);
    }
    run.session.terminal = {std::string(kind), type, [&line] { return line->window(); }};
    return run_watched(run, served, line->link(), line->waiter(), {std::move(note)}, true, console);
}

}  // namespace kelmo
