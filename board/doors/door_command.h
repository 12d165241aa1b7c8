// A door's command line: split into words as a shell splits quoted words,
// with the caller's placeholders put inside their word; never run by a shell.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelmo {

// What the placeholders stand for in one run of a door.
struct DoorPlaceholders {
    std::string drop_file;  // %f
    std::string drop_dir;   // %d
    std::string node;       // %n
    std::string user;       // %u
    std::string real_name;  // %r
    std::string minutes;    // %t
};

// The words, or one line saying what is wrong with the command.
using DoorWords = std::variant<std::vector<std::string>, std::string>;

// Blanks and tabs part words; '...' keeps everything, "..." keeps all but
// \" \\ \$ \` (the backslash dropped), a backslash outside quotes keeps the
// next byte.  %f %d %n %u %r %t and %% are replaced anywhere in a word, quoted
// or not, and what they stand for never parts a word nor is read again.
// Nothing else is special: no $, globs, ~, ; or |.  An unknown %x, a % at
// the end, an open quote, or no word at all is refused.
DoorWords split_door_command(std::string_view command, const DoorPlaceholders &values);

}  // namespace kelmo
