// Drop files: what a BBS that runs bbs-host as a door tells it about the
// caller, as one neutral record, and the formats that carry it, one row
// each.  A format's line layout is known only to its own file here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/problem.h"

namespace kelmo {

// A name the drop file gives, with the line it came from (for messages).
struct DropName {
    std::string text;  // as read, blanks trimmed, possibly empty
    int line = 0;      // 0: the format (or this file) has none

    bool operator==(const DropName &) const = default;
};

struct DropFile {
    int comm_type = 0;   // 0 local, 2 telnet (any remote caller)
    int handle = -1;     // the caller's socket; -1 (or 0, no socket): standard input and output
    int handle_line = 0; // where the file gives it; 0: the file has none
    DropName handle_name;
    DropName real_name;
    std::optional<int> node;  // none: the format says none
    long minutes_left = 0;
    int emulation = 0;        // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics
    std::string bbs_name;
    // What only some formats carry: 0 or empty where the file says nothing.
    uint16_t columns = 0, rows = 0;
    std::string charset{};  // the terminal data's set: "IBM437" or "UTF-8"
    int logoff_line = 0;   // where the forced log-off time is; 0: minutes_left counts
    std::optional<int64_t> logoff{};  // seconds since 1970 UTC; none: no forced log-off

    bool operator==(const DropFile &) const = default;

    // The caller's name: the real name when asked, else the handle where
    // the file gives one.
    const DropName &caller(bool by_real_name) const
    {
        return by_real_name || handle_name.line == 0 ? real_name : handle_name;
    }
};

using DropRead = Result<DropFile>;

// A format's row: its names, then its reader and writer.  Its names come
// from here wherever they are said (messages, --help, DOORS.INI's choices).
struct DropFormat {
    const char *name;  // as BBS packages name the file, such as "DOOR32.SYS"
    // The word DOORS.INI's drop= gives for it ("dorinfo1.def"), and the file
    // a board door is given ("DORINFO1.DEF"), which drop= may also name in
    // any case.
    const char *door_word;
    const char *door_file;
    // Whether a file name (no directory) is one of this format, in any case.
    bool (*named)(std::string_view file_name);
    // The record, or one line naming the file (as name) and the line at
    // fault.  name is the file's path; formats that take the node from the
    // file name read it there.
    DropRead (*parse)(std::string_view text, const std::string &name);
    // The file's text for record, CR LF line ends, as such a BBS writes it.
    std::string (*write)(const DropFile &record);
    // What each line means, from line 1, for the sysop's eyes.
    std::span<const char *const> meanings{};
};

// The formats, each in its own file here; drop_file.cpp lists them.
extern const DropFormat kDoor32Sys;
extern const DropFormat kDoorSys;
extern const DropFormat kDorinfoDef;
extern const DropFormat kChainTxt;
extern const DropFormat kBbsdevDrp;

// The environment variable a BBSDEV.DRP door finds its file by.
inline constexpr const char *kBbsdevVariable = "BBSDEV_DRP";

// Every format, in the order they are offered.
std::span<const DropFormat *const> drop_formats();

// The format of a file named file_name (the last part of a path counts),
// or nothing.
const DropFormat *drop_format_of(std::string_view path);

// "DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT or BBSDEV.DRP", for messages.
std::string drop_format_names();

// A larger file is refused unread.
constexpr std::size_t kDropFileMaxBytes = 64 * 1024;

// The drop file at path read as format (by default the one its name
// tells), or one line naming the problem.  When path does not exist, a
// file in the same directory whose name matches without regard to ASCII
// case is read instead (the first by byte order when several do), and
// messages name that file.  A file that is not a regular file, or is
// larger than kDropFileMaxBytes, is refused without blocking on it or
// reading it all.  opened, when given, is set to the path read.
DropRead read_drop_file(const std::string &path, const DropFormat *format = nullptr,
                        std::string *opened = nullptr);

// fd is open and refers to a socket.
bool is_open_socket(int fd);

}  // namespace kelmo
