// The sysop's check of a board's choice screen before callers see it:
// ZUL!KIT.INI read as the two modules read it (every value at most 99
// characters, numbers as by atoi) and KELMO.ANS measured as the host sends
// it, with the problems told in words a sysop acts on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelmo {

struct LayoutCheckInput {
    std::filesystem::path settings_dir, screens_dir, modules_dir;
};

// One line per problem, each naming the key(s) concerned; empty when clean.
// ZUL!KIT.INI: a key that a module reads and the file lacks; a number that
// is not a plain whole number; an item, tag mark or status place outside
// columns 1 to 79 or rows 1 to 24; item texts, marks and the status line
// (as wide as its longest text) overlapping on a row; a text running past
// column 80; non-empty status texts of unequal length; a colour that is
// not 0 to 15, or 0 (black on the black room); "Delay" below 1; a FunctN
// that is no menu function, or whose DoN names no screen file in the
// screens directory (function 1) or no module in the modules directory
// (function 4) or no door in DOORS.INI (function 5), and the problems of
// DOORS.INI itself (check_doors).  Only what paints something is placed: an empty text, mark
// or status line is not.  KELMO.ANS: missing from the screens directory,
// unreadable, or drawing below row 24.
std::vector<std::string> check_layout(const LayoutCheckInput &input);

}  // namespace kelmo
