// File names that come from outside (settings, the command line, drop
// files): one rule for what may name a file of a directory, and one way to
// find it there without regard to case, for screen files, modules and
// settings files alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelmo {

// A name without a directory part and not hidden: not empty, no '/' or
// '\', no leading '.' (so neither "." nor ".."), no control bytes.
bool is_plain_file_name(std::string_view name);

enum class FileKind { regular, any };

// The file in dir that name names without regard to ASCII case (the exact
// spelling first, then the first match in byte order), or nothing; nothing
// also for a name that is not a plain file name.  Only regular files match
// unless kind is any (for callers that refuse other files themselves and
// want to say so).
std::optional<std::filesystem::path> find_file_nocase(const std::filesystem::path &dir,
                                                      std::string_view name,
                                                      FileKind kind = FileKind::regular);

// The directory of the running program (bin/), which the installed
// plug-ins and the web page are found beside; "." when it cannot be told.
std::filesystem::path program_directory();

// ../lib/kelmo beside the program: the helper programs, and the plug-ins in
// its modules/.  The build tree is laid out as an install is, so both work
// from any prefix.
std::filesystem::path private_lib_directory();

}  // namespace kelmo
