// bbs-host --preview DIR --out FILE: what a caller first sees, kept for the sysop.
#pragma once

#include <string>

#include "board/options.h"
#include "board/problem.h"

namespace kelmo {

// Whether out (FILE.png or FILE.ans) may be written, said before anything runs.
Problem check_screen_out(const std::string &out);
// bytes, what a caller was sent in the PC set, kept as out: FILE.ans the
// bytes, FILE.png a picture drawn by ansilove.
Problem write_screen(const std::string &bytes, const std::string &out);

// Runs the real KELMO for the --user's stored tags (nobody's by default) on
// a connection that ends at the module's first wait for a key, and keeps
// what it painted: FILE.ans as the bytes, FILE.png as a picture drawn by
// ansilove.  Prints "wrote FILE"; exit status 0, or 1/2 with one line on
// standard error.
int preview_command(const Options &o);

}  // namespace kelmo
