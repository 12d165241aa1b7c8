#include "board/doors/serve_door.h"

#include <stdexcept>
#include <string>
#include <variant>

#include "board/connections.h"
#include "board/doors/drop_file.h"
#include "board/start_checks.h"

namespace kelmo {
namespace {

struct DoorWay {
    int socket = -1;   // -1: standard input and output
    std::string note;  // for the log; empty: a local caller, nothing to say
};

[[noreturn]] void refuse(const std::string &message) { throw std::runtime_error(message); }

// Where the caller is: --stdio and --socket say so whatever the file does;
// a handle of -1 (BBS packages write it for doors on standard input and
// output) and formats that carry no handle mean standard input and output.
DoorWay door_way(const Options &o, const DropFile &drop, const std::string &file)
{
    if (o.stdio) return {-1, "door caller on standard input and output (--stdio)"};
    if (o.socket >= 0) {
        if (!is_open_socket(o.socket))
            refuse("--socket " + std::to_string(o.socket) + " is not an open socket");
        return {o.socket, "door caller on socket " + std::to_string(o.socket) + " (--socket)"};
    }
    if (drop.comm_type == 0) return {};
    if (drop.handle_line == 0) return {-1, "door caller on standard input and output"};
    if (drop.handle < 0)
        return {-1, "door caller on standard input and output (handle -1)"};
    if (!is_open_socket(drop.handle))
        refuse(file + " line " + std::to_string(drop.handle_line) + ": handle " +
               std::to_string(drop.handle) + " is not an open socket");
    return {drop.handle, "door caller on handle " + std::to_string(drop.handle)};
}

}  // namespace

int serve_door(const Options &o)
{
    const bool door32 = !o.door32.empty();
    std::string file = door32 ? o.door32 : o.drop_file;
    auto read = read_drop_file(file, door32 ? &kDoor32Sys : nullptr, &file);
    if (auto *message = std::get_if<std::string>(&read)) refuse(*message);
    const DropFile &drop = std::get<DropFile>(read);
    const DropName &caller = drop.caller(o.real_name);
    if (auto problem = check_caller_name(caller.text, "caller's"))
        refuse(file + " line " + std::to_string(caller.line) + ": " + *problem);
    Options door = o;
    door.node = drop.node.value_or(o.node);
    // No minutes left means the time is up at once, not "never".
    if (door.time_limit < 0)
        door.time_limit = drop.minutes_left > 0 ? double(drop.minutes_left) : 1e-9;
    RunConfig config;
    if (auto problem = prepare_run(door, caller.text, config)) refuse(*problem);
    const DoorWay way = door_way(o, drop, file);
    if (way.socket < 0) return serve_stdio(config, o.charset, way.note);
    return serve_telnet(config, way.socket, TelnetCodec::Mode::door, o.charset, way.note,
                        peer_name(way.socket), o.local_console);
}

}  // namespace kelmo
