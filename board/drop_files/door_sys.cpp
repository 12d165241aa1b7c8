// DOOR.SYS: the 52-line form, and the 31-line form that stops before the
// caller's alias.
#include <charconv>
#include <climits>
#include <cstdint>

#include "board/drop_files/drop_file.h"
#include "board/drop_files/drop_text.h"

namespace kelmo {
namespace {

constexpr int kShortForm = 31;
// Lies past the end of the short form, so parse treats an empty line here as no alias rather than
// as a fault.
constexpr int kAliasLine = 36;

// Case is ignored. Both NG and 7E give 0, so a 7E file written again says NG.
int emulation(const DropText &file)
{
    const std::string_view text = file.line(20);
    if (same_nocase(text, "GR")) return 1;
    if (same_nocase(text, "NG") || same_nocase(text, "7E")) return 0;
    if (same_nocase(text, "RIP")) return 3;
    file.refuse(20, "the graphics mode " + drop_quoted(text) + " is not GR, NG, 7E or RIP");
    return 0;
}

constexpr std::string_view kSocketPort = "COM0:SOCKET";

// Line 1: a port (COM0: local), COM0:STDIO, or COM0:SOCKETn naming the
// caller's socket.
void connection(const DropText &file, DropFile &d)
{
    const std::string_view port = file.line(1);
    // The text must be longer than the prefix, so a bare "COM0:SOCKET" is not taken as a socket
    // and goes on to com_port.
    if (port.size() > kSocketPort.size() && same_nocase(port.substr(0, kSocketPort.size()), kSocketPort)) {
        const std::string_view digits = port.substr(kSocketPort.size());
        int fd = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        // "COM0:SOCKET7" leaves "7" and gives descriptor 7. Trailing characters, a negative number
        // and one too large for an int are all refused.
        if (ec != std::errc{} || end != digits.data() + digits.size() || fd < 0)
            file.refuse(1, "the socket in " + drop_quoted(port) + " is not a descriptor number");
        d.comm_type = 2;
        d.handle = fd;
        d.handle_line = 1;
        return;
    }
    // Returning at once leaves the connection fields at their defaults, and keeps the word STDIO
    // away from com_port.
    if (same_nocase(port, "COM0:STDIO")) return;
    // Any port but 0 means a remote caller whose descriptor is not known, so the handle is left
    // alone.
    d.comm_type = file.com_port(1) == 0 ? 0 : 2;
}

DropFile parse(const DropText &file)
{
    DropFile d;
    connection(file, d);
    d.node = static_cast<int>(file.number(4, "node number", 1, 65535));
    d.real_name = file.name_at(10);
    d.minutes_left = file.number(19, "minutes left", 0, INT32_MAX);
    d.emulation = emulation(file);
    if (!file.line(kAliasLine).empty()) d.handle_name = file.name_at(kAliasLine);
    return d;
}

DropRead read(std::string_view text, const std::string &name)
{
    return drop_parse(text, name, kShortForm, parse);
}

// The reverse of emulation() for 0, 1 and 3. The format has no word for 2, so it goes out as GR
// and reads back as 1.
const char *graphics(int emulation)
{
    if (emulation == 0) return "NG";
    return emulation == 3 ? "RIP" : "GR";
}

// A remote caller's socket by its number where the record has one, which
// door kits take with no option of their own.
std::string port(const DropFile &d)
{
    // The comm type is tested first, so a local record writes "COM0:" even if it holds a
    // descriptor. Remote with handle 7 gives "COM0:SOCKET7"; remote without one gives "COM1:", a
    // port other than 0, which keeps the caller from reading as local.
    if (d.comm_type == 0) return "COM0:";
    return d.handle >= 0 ? std::string(kSocketPort) + std::to_string(d.handle) : "COM1:";
}

std::string write(const DropFile &d)
{
    const std::string minutes = std::to_string(d.minutes_left);
    const std::string seconds = std::to_string(d.minutes_left * 60);
    const std::string ansi = d.emulation == 0 ? "N" : "Y";
    // Always the 52-line form. The place of each value is its meaning: the real name must stay
    // tenth and the alias at kAliasLine for parse to find them.
    return drop_lines({
        port(d), "38400", "8", std::to_string(d.node.value_or(1)),
        "38400", "Y", "N", "Y", "Y", d.real_name.text,
        "", "", "", "", "0", "1", "01/01/00", seconds, minutes, graphics(d.emulation),
        "25", "N", "", "0", "12/31/99", "0", "Z", "0", "0", "0",
        "9999", "01/01/00", "", "", "Sysop", d.handle_name.text, "00:00", "Y", ansi, "Y",
        "7", "0", "01/01/00", "00:00", "00:00", "9999", "0", "0", "0", "",
        "0", "0"});
}

bool named(std::string_view file_name) { return same_nocase(file_name, "DOOR.SYS"); }

// One entry for each of the 52 lines, in the order write() puts them out.
constexpr const char *kMeanings[] = {
    "port: COM0: local, COMn: a caller (COM0:SOCKETn: socket n)", "baud rate", "data bits", "node number",
    "DTE rate locked (Y/N, or the rate)", "screen display", "printer", "page bell", "caller alarm",
    "real name", "location", "home phone", "work phone", "password", "security level", "total calls",
    "last call date", "seconds left", "minutes left", "graphics: GR ANSI, NG none, 7E, RIP",
    "screen length", "expert mode", "conferences", "conference came from", "expiration date",
    "user record number", "default protocol", "uploads", "downloads", "K downloaded today",
    "K allowed a day", "birth date", "main directory", "GEN directory", "sysop's name", "alias",
    "event time", "error-correcting connection", "ANSI supported", "record locking", "default colour",
    "time credits", "last new-files scan", "time of this call", "time of last call", "files allowed a day",
    "files downloaded today", "K uploaded", "K downloaded", "comment", "doors opened", "messages left",
};

}  // namespace

const DropFormat kDoorSys{"DOOR.SYS", "door.sys", "DOOR.SYS", named, read, write, kMeanings};

}  // namespace kelmo
