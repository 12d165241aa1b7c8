// bbs-host --preview DIR --out FILE: what a caller first sees, kept for the sysop.
#pragma once

#include "board/options.h"

namespace kelmo {

// Runs the real KELMO for the --user's stored tags (nobody's by default) on
// a connection that ends at the module's first wait for a key, and keeps
// what it painted: FILE.ans as the bytes, FILE.png as a picture drawn by
// ansilove.  Prints "wrote FILE"; exit status 0, or 1/2 with one line on
// standard error.
int preview_command(const Options &o);

}  // namespace kelmo
