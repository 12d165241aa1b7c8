#include "board/doors/door_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include "board/charset.h"
#include "board/doors/door_command.h"
#include "board/doors/shell_code.h"
#include "board/drop_files/drop_file.h"
#include "board/fd.h"
#include "board/file_names.h"
#include "board/quoted.h"

namespace kelmo {
namespace fs = std::filesystem;
namespace {

using std::chrono::microseconds;

// When no limit applies, drop files still need minutes left.
constexpr long kNoLimitMinutes = 1440;

// Whole minutes for the drop file: at least 1.
long whole_minutes(microseconds time) { return std::max(1L, static_cast<long>(time.count() / 60'000'000)); }

// What a drop file says of the caller's terminal and the door's end, for
// the formats that carry it.
struct DropTerminal {
    std::pair<uint16_t, uint16_t> window;
    std::optional<microseconds> time;  // none: no forced log-off
};

Problem write_drop_file(DoorSession &session, const DoorSpec &door, const DoorSession::Caller &caller,
                        bool on_socket, long minutes, const DropTerminal &terminal, const std::string &path)
{
    DropFile d;
    d.comm_type = on_socket ? 2 : 0;
    // 0 is standard input and output, the format's own local sample; door
    // kits refuse -1 there.
    d.handle = on_socket ? (door.names_socket ? kDoorSocketFd : -1) : 0;
    d.handle_name = {caller.name, 1};
    d.real_name = {caller.name, 1};
    d.node = caller.node;
    d.minutes_left = minutes;
    d.emulation = 1;  // ANSI
    d.bbs_name = "kelmo";
    std::tie(d.columns, d.rows) = terminal.window;
    d.charset = door.charset == Charset::utf8 ? "UTF-8" : "IBM437";
    if (terminal.time)
        d.logoff = std::chrono::ceil<std::chrono::seconds>(
                       (std::chrono::system_clock::now() + *terminal.time).time_since_epoch()).count();
    const std::string text = door.drop->write(d);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd || !write_all(fd.get(), text)) return "cannot write " + path + ": " + std::strerror(errno);
    session.door_drop_written(door.drop_file, text);
    // Doors on case-sensitive systems look for the lower-case name.
    const fs::path file(path);
    std::string lower = file.filename().string();
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string lower_path = (file.parent_path() / lower).string();
    if (lower_path != path && ::link(path.c_str(), lower_path.c_str()) != 0)
        return "cannot link " + lower_path + ": " + std::strerror(errno);
    return std::nullopt;
}

std::vector<std::string> door_environment(const DoorSpec &door, const DoorSession::Caller &caller,
                                          uint16_t columns, uint16_t rows, const std::string &drop)
{
    const char *home = std::getenv("HOME");
    std::vector<std::string> env = {
        "PATH=" + door_search_path(),
        "HOME=" + std::string(home != nullptr ? home : "/"),
        "TERM=" + known_terminal(caller.terminal ? caller.terminal->type : ""),
        "LINES=" + std::to_string(rows),
        "COLUMNS=" + std::to_string(columns),
        "KELMO_NODE=" + std::to_string(caller.node),
        "KELMO_USER=" + caller.name,
    };
    if (door.charset == Charset::utf8) env.push_back("LANG=C.UTF-8");
    if (door.drop == &kBbsdevDrp) env.push_back(std::string(kBbsdevVariable) + "=" + drop);
    return env;
}

// The caller as the door is told of them: the name in the door's set.
DoorSession::Caller as_door_reads(const DoorSpec &door, DoorSession::Caller caller)
{
    if (door.charset == Charset::cp437) caller.name = Utf8ToCp437().push(caller.name);
    return caller;
}

}  // namespace

Result<DoorRunDir> DoorRunDir::make(int node)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") /
                           ("kelmo-door-node" + std::to_string(node) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Failed{"cannot make a directory for the drop file: " + std::string(std::strerror(errno))};
    return DoorRunDir(pattern);
}

DoorRunDir::~DoorRunDir()
{
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string known_terminal(const std::string &type)
{
    std::string lower = type;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string &name : {type, lower}) {
        if (!is_plain_file_name(name)) continue;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
        for (const char *dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
            std::error_code ec;
            if (fs::exists(fs::path(dir) / std::string(1, name[0]) / name, ec) ||
                fs::exists(fs::path(dir) / hex / name, ec))
                return name;
        }
    }
    return "ansi";
}

std::optional<microseconds> door_time(const DoorSpec &door, const DoorSession::Caller &caller)
{
    std::optional<microseconds> own;
    if (door.minutes) own = microseconds(static_cast<long long>(std::llround(*door.minutes * 60e6)));
    if (own && caller.time_left) return std::min(*own, *caller.time_left);
    return own ? own : caller.time_left;
}

Result<PreparedDoor> prepare_door(DoorSession &session, const DoorSpec &door,
                                  const DoorSession::Caller &session_caller)
{
    const DoorSession::Caller caller = as_door_reads(door, session_caller);
    auto dir = DoorRunDir::make(caller.node);
    if (!dir) return Failed{dir.problem()};
    PreparedDoor p{std::move(*dir), {}, door.drop ? door.drop_file : "no drop file", door_time(door, caller), {}};
    const bool socket = door.io == DoorIo::socket;
    const long minutes = p.time ? whole_minutes(*p.time) : kNoLimitMinutes;
    const std::string drop = door.drop ? (fs::path(p.dir.path()) / door.drop_file).string() : "";
    DoorLaunch &l = p.launch;
    if (caller.terminal != nullptr && caller.terminal->window) {
        const auto callers = caller.terminal->window();
        const DoorWindow window = door_window(callers);
        if (window.size.first > 0) l.columns = window.size.first;
        if (window.size.second > 0) l.rows = window.size.second;
        if (window.clamped) p.clamped = callers;
    }
    if (door.drop) {
        if (auto problem = write_drop_file(session, door, caller, socket, minutes, {{l.columns, l.rows}, p.time}, drop))
            return Failed{*problem};
    }
    // A name put inside a shell's code would be run: only one the shell
    // takes as plain words goes there.
    if (const char special = shell_special_byte(caller.name);
        special != 0 && placeholders_in_shell_code(door.command).find_first_of("ur") != std::string::npos)
        return Failed{"the caller's name " + in_quotes(session_caller.name) + " holds " +
                      in_quotes(std::string(1, special)) +
                      ", and its command puts the name inside the code a shell runs (-c)"};
    const DoorPlaceholders values{drop, p.dir.path(), std::to_string(caller.node), caller.name,
                                  caller.name, std::to_string(minutes)};
    DoorWords words = split_door_command(door.command, values);
    if (auto *problem = std::get_if<std::string>(&words)) return Failed{"its command: " + *problem};
    auto &args = std::get<std::vector<std::string>>(words);
    auto program = door_program(args.front(), caller.settings_dir, door_search_path());
    if (!program) return Failed{program.problem()};
    l.program = *program;
    l.args = std::move(args);
    l.dir = door.dir.empty() ? p.dir.path() : door.dir;
    // Every caller's bytes pass through the node, which so sees their keys
    // (the idle limit, the spy) and their hang-up.
    l.io = socket ? DoorLaunch::Io::socket_pair : DoorLaunch::Io::pty;
    l.env = door_environment(door, caller, l.columns, l.rows, drop);
    return p;
}

}  // namespace kelmo
