#include "board/doors/serve_door.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "board/caller_name.h"
#include "board/connections/caller_kinds.h"
#include "board/drop_files/drop_file.h"
#include "board/net/peer_name.h"
#include "board/start_checks.h"

namespace kelmo {
namespace {

Arrival on_socket(int fd, const std::string &via, bool local_console)
{
    Arrival arrival;
    arrival.fd = fd;
    arrival.info.kind = "door";
    arrival.info.peer = peer_name(fd);
    arrival.via = via;
    arrival.local_console = local_console;
    return arrival;
}

// --local-console has no terminal to show there: the caller has this
// process's, and another one would be the BBS server's.
Arrival on_stdio(const std::string &via, bool local_console)
{
    Arrival arrival;
    arrival.info.kind = "stdio door";
    arrival.via = via + (local_console ? ", no local console (watch with --spy)" : "");
    return arrival;
}

// Where the caller is: --stdio and --socket say so whatever the file does;
// a handle of -1 (BBS packages write it for doors on standard input and
// output with comm type 0 or 2), a handle of 0 that is no socket (others
// write that), a local caller and formats that carry no handle mean
// standard input and output.
Result<Arrival> door_arrival(const Options &o, const DropFile &drop, const std::string &file)
{
    const bool console = o.local_console;
    if (o.stdio) return on_stdio("on standard input and output (--stdio)", console);
    if (o.socket >= 0) {
        if (!is_open_socket(o.socket))
            return Failed{"--socket " + std::to_string(o.socket) + " is not an open socket"};
        return on_socket(o.socket, "on socket " + std::to_string(o.socket) + " (--socket)",
                         o.local_console);
    }
    if (drop.handle_line != 0 && drop.handle < 0)
        return on_stdio("on standard input and output (handle -1)", console);
    if (drop.comm_type == 0) return on_stdio("on standard input and output (local)", console);
    if (drop.handle_line == 0) return on_stdio("on standard input and output", console);
    if (drop.handle == 0 && !is_open_socket(0))
        return on_stdio("on standard input and output (handle 0)", console);
    if (!is_open_socket(drop.handle))
        return Failed{file + " line " + std::to_string(drop.handle_line) + ": handle " +
                      std::to_string(drop.handle) + " is not an open socket"};
    return on_socket(drop.handle, "on handle " + std::to_string(drop.handle), o.local_console);
}

// The drop file's path and format as the options name them.
using NamedDropFile = std::pair<std::string, const DropFormat *>;
Result<NamedDropFile> drop_file_named(const Options &o)
{
    if (!o.door32.empty()) return NamedDropFile{o.door32, &kDoor32Sys};
    if (!o.bbsdev) return NamedDropFile{o.drop_file, nullptr};
    const char *path = std::getenv(kBbsdevVariable);
    if (path == nullptr || *path == '\0')
        return Failed{std::string("--bbsdev: the environment has no ") + kBbsdevVariable + " naming the drop file"};
    return NamedDropFile{path, &kBbsdevDrp};
}

// The session's minutes from a forced log-off time; 0 for none.
Result<double> minutes_to_logoff(const DropFile &drop, const std::string &file)
{
    if (!drop.logoff) return 0.0;
    const double left = double(*drop.logoff - int64_t(std::time(nullptr)));
    if (left <= 0)
        return Failed{file + " line " + std::to_string(drop.logoff_line) +
                      ": the forced log-off time is already past"};
    return left / 60;
}

// What the drop file says of the caller's terminal, where it says it:
// then no probe is needed.
std::string charset_of(const Options &o, const DropFile &drop)
{
    if (o.charset != "auto" || drop.charset.empty()) return o.charset;
    return drop.charset == "UTF-8" ? "utf8" : "cp437";
}

}  // namespace

Result<int> serve_door(const Options &o)
{
    auto named = drop_file_named(o);
    if (!named) return Failed{named.problem()};
    auto [file, format] = *named;
    auto read = read_drop_file(file, format, &file);
    if (!read) return Failed{read.problem()};
    const DropFile &drop = *read;
    const DropName &caller = drop.caller(o.real_name);
    const std::string name = caller_name_as_utf8(caller.text);
    if (auto problem = check_caller_name(name, "the caller's name"))
        return Failed{file + " line " + std::to_string(caller.line) + ": " + *problem};
    RunPlan plan = plan_from(o, name);
    plan.node = drop.node.value_or(o.node);
    // No minutes left means the time is up at once, not "never".
    const auto minutes = drop.logoff_line != 0 ? minutes_to_logoff(drop, file)
                         : Result<double>(drop.minutes_left > 0 ? double(drop.minutes_left) : 1e-9);
    if (!minutes) return Failed{minutes.problem()};
    if (!plan.time_limit) plan.time_limit = *minutes;
    RunConfig config;
    if (auto problem = prepare_run(o, plan, config)) return Failed{*problem};
    auto arrival = door_arrival(o, drop, file);
    if (!arrival) return Failed{arrival.problem()};
    arrival->info.columns = drop.columns;
    arrival->info.rows = drop.rows;
    return serve_caller(config, *arrival, charset_of(o, drop));
}

}  // namespace kelmo
