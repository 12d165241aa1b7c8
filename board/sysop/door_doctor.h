// bbs-host --check-door NAME --settings DIR [--out FILE.png]: one door of
// DOORS.INI run as a caller would run it, for the sysop before offering it.
#pragma once

#include <string>
#include <string_view>

#include "board/options.h"

namespace kelmo {

// Runs the door for a scripted caller (--user's name, else "Sysop"; an
// ANSI terminal of 80x25) who watches its first screen until it has been
// quiet a moment, then hangs up.  Prints the drop file line by line with
// what each line means, what the door wrote and where, which character set
// its output looks like against the door's charset, how it ended and how
// long it ran, and with --out its first screen as --preview draws one.
// Exit status 0 when the door looks right, 1 with the findings listed, 2
// when it could not be checked (one line on standard error).
int check_door_command(const Options &o);

// Which set bytes a door wrote look like: "UTF-8", "the PC set" (bytes
// above 0x7F that are not UTF-8), or "" for plain ASCII, which either shows.
std::string_view charset_by_bytes(std::string_view bytes);

}  // namespace kelmo
