// The board's doors as DOORS.INI in the settings directory sets them: one
// door's settings read for a run, the program its command names, and the
// sysop's check of the whole file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/charset.h"
#include "board/doors/door_server.h"
#include "board/problem.h"

namespace kelmo {

struct DropFormat;

inline constexpr const char *kDoorsFile = "DOORS.INI";

enum class DoorIo { pty, socket };

struct DoorSpec {
    std::string name;                 // as the menu option named it
    std::string command;              // split by split_door_command
    const DropFormat *drop = nullptr; // nullptr: no drop file
    std::string drop_file;            // the drop file's name: "DOOR32.SYS", "DORINFO1.DEF"
    bool names_socket = true;         // a socket door's DOOR.SYS names its socket (COM0:SOCKET3)
    DoorIo io = DoorIo::pty;
    Charset charset = Charset::cp437; // what the door writes
    std::optional<double> minutes;    // none: the caller's time left
    std::optional<long> nodes;        // callers in it at once; none: no limit
    std::string dir;                  // working directory; empty: the drop file's
    std::optional<DoorServer> server; // NAME.connect: another board, not a command
};

// The door name's settings from settings_dir's DOORS.INI (a relative dir
// taken from settings_dir), or why there is no such door to run.
Result<DoorSpec> read_door(const std::string &settings_dir, std::string_view name);

// Whether DOORS.INI gives the door name a command or a server to connect
// to (a bad name has none).
bool door_is_set(const std::string &settings_dir, std::string_view name);

// The program a command's first word names: a word with a slash as a path
// (relative ones from settings_dir), else the board's doors directory
// (../lib/kelmo/doors beside bbs-host), then each directory of path_list.
// Fails when there is none, or it is not an executable file.
Result<std::string> door_program(const std::string &word, const std::string &settings_dir,
                                 const std::string &path_list);

// The search path doors are found in and get: the host's PATH, else a
// plain system one.
std::string door_search_path();

// The sysop's check of DOORS.INI (none is no problem): keys and values it
// does not know, doors without a command, commands that cannot be split
// or whose program is not there or not executable, placeholders inside
// the code of a shell the command runs (board/doors/shell_code.h),
// missing working directories.  One line per problem, each starting
// "DOORS.INI: ".
std::vector<std::string> check_doors(const std::string &settings_dir);

// What the sysop should know of doors that are no fault of DOORS.INI: a
// program that is setuid or setgid (board/doors/setid_program.h).  One
// line per door, each starting "DOORS.INI: ".
std::vector<std::string> door_notes(const std::string &settings_dir);
// The same for one door: its line without the file's name, or nothing.
Problem door_note(const std::string &settings_dir, const DoorSpec &door);

}  // namespace kelmo
