// The DOOR32.SYS drop file a BBS writes when it runs bbs-host as a door:
// eleven lines telling how the caller is connected and who they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace kelmo {

struct DropFile {
    int comm_type = 0;      // 0 local, 2 telnet (1, serial, is refused)
    int handle = -1;        // the caller's descriptor; -1 when a local file gives none
    long baud = 0;
    std::string bbs_name;
    long user_number = 0;
    // Both as read, blanks trimmed, possibly empty: the caller picks one.
    std::string real_name;
    std::string handle_name;
    long security_level = 0;
    long minutes_left = 0;
    int emulation = 0;      // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics
    int node = 1;

    bool operator==(const DropFile &) const = default;
};

// A larger file is refused unread.
constexpr std::size_t kDoor32MaxBytes = 64 * 1024;

// The drop file in text, or one line naming the file (as name) and the line
// at fault, with any value quoted as escape_controls shows it (control
// bytes and bytes that are not UTF-8 as \xNN).  Lines end in LF or CR LF; a UTF-8 byte-order mark, blanks around
// values, lines after line 11 and anything after an end-of-file mark (0x1A)
// are ignored.  Numbers are whole decimal numbers: handle 0 and up (required
// for telnet, may be empty for local), node 1..65535, emulation 0..255, the
// rest 0..2147483647.  Comm type 1 is refused: the host serves no serial line.
std::variant<DropFile, std::string> parse_door32(std::string_view text, const std::string &name);

// The drop file at path, or one line naming the problem.  When path does not
// exist, a file in the same directory whose name matches without regard to
// ASCII case is read instead (the first by byte order when several do), and
// messages name that file.  A file that is not a regular file, or is larger
// than kDoor32MaxBytes, is refused without blocking on it or reading it all.
std::variant<DropFile, std::string> read_door32(const std::string &path);

// fd is open and refers to a socket.
bool is_open_socket(int fd);

}  // namespace kelmo
