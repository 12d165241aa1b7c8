// Screen files: ANSI art shown to the caller, found by plain file name in
// the screens directory without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "board/file_names.h"

namespace kelmo {

// The screen file in dir that name names without regard to ASCII case
// (find_file_nocase).
std::optional<std::filesystem::path> find_screen_file(const std::filesystem::path &dir,
                                                      const std::string &name);

// What the caller is sent of a screen file: its bytes up to the first
// end-of-file mark (0x1A), which hides the trailing metadata record that
// art editors append.  Throws std::system_error when it cannot be read.
std::string screen_file_bytes(const std::filesystem::path &file);

}  // namespace kelmo
