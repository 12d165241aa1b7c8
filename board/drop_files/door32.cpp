// DOOR32.SYS: eleven lines, the only format that names the caller's socket.
#include <charconv>
#include <climits>
#include <cstdint>

#include "board/drop_files/drop_file.h"
#include "board/drop_files/drop_text.h"

namespace kelmo {
namespace {

// Also the number of the last line parse reads, the node.
constexpr int kLines = 11;
constexpr long kMaxNumber = INT32_MAX;

int comm_type(const DropText &file)
{
    const std::string_view text = file.line(1);
    int type = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), type);
    // The number must take up the entire line, so "2x" is refused although from_chars would read
    // the 2.
    const bool whole = ec == std::errc{} && end == text.data() + text.size();
    // Serial is a valid type in this format, so it gets a message that says what to give instead,
    // rather than being called unknown.
    if (whole && type == 1)
        file.refuse(1, "serial connections are not served; give a telnet (2) or local (0) "
                       "connection");
    if (!whole || (type != 0 && type != 2))
        file.refuse(1, "the comm type " + drop_quoted(text) +
                           " is not 0 (local), 1 (serial) or 2 (telnet)");
    return type;
}

// -1 and 0 are what BBS packages write for a door on standard input and
// output.
int comm_handle(const DropText &file, int type)
{
    // An empty handle is accepted only for a local caller, who needs no descriptor; it becomes -1,
    // the same as an explicit -1.
    if (file.line(2).empty() && type == 0) return -1;
    if (file.line(2).empty())
        file.refuse(2, "the comm handle is empty; a telnet connection needs the caller's "
                       "descriptor number (or -1 for standard input and output)");
    // The range fits an int, so the cast loses nothing.
    return static_cast<int>(file.number(2, "comm handle", -1, INT_MAX));
}

DropFile parse(const DropText &file)
{
    DropFile d;
    d.comm_type = comm_type(file);
    // The type has to be read first, because it decides whether an empty handle is allowed.
    d.handle = comm_handle(file, d.comm_type);
    d.handle_line = 2;
    file.number(3, "baud rate", 0, kMaxNumber);
    d.bbs_name = file.line(4);
    file.number(5, "user record number", 0, kMaxNumber);
    d.real_name = file.name_at(6);
    d.handle_name = file.name_at(7);
    file.number(8, "security level", 0, kMaxNumber);
    d.minutes_left = file.number(9, "minutes left", 0, kMaxNumber);
    d.emulation = static_cast<int>(file.number(10, "emulation", 0, 255));
    d.node = static_cast<int>(file.number(11, "node number", 1, 65535));
    return d;
}

DropRead read(std::string_view text, const std::string &name)
{
    return drop_parse(text, name, kLines, parse);
}

std::string write(const DropFile &d)
{
    // Door kits read a rate of 0 as "no caller": nothing is sent or read.
    return drop_lines({std::to_string(d.comm_type), std::to_string(d.handle), "38400",
                       d.bbs_name, "0", d.real_name.text, d.handle_name.text, "0",
                       std::to_string(d.minutes_left), std::to_string(d.emulation),
                       std::to_string(d.node.value_or(1))});
}

bool named(std::string_view file_name) { return same_nocase(file_name, "DOOR32.SYS"); }

// Entries follow the file's eleven lines in order.
constexpr const char *kMeanings[] = {
    "comm type: 0 local, 1 serial, 2 telnet (a socket)",
    "comm handle: the socket's descriptor with comm type 2",
    "baud rate",
    "BBS name",
    "user record number",
    "real name",
    "handle (alias)",
    "security level",
    "minutes left",
    "emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics",
    "node number",
};

}  // namespace

const DropFormat kDoor32Sys{"DOOR32.SYS", "door32", "DOOR32.SYS", named, read, write, kMeanings};

}  // namespace kelmo
