// The sysop's commands of bbs-host that serve no caller.
#pragma once

#include "board/options.h"

namespace kelmo {

// --check-settings DIR: one line per layout problem on standard output;
// exit status 0 when clean, 1 with problems, 2 when DIR is no directory.
int check_settings_command(const Options &o);

// --preview DIR --out FILE: runs the real KELMO for the --user's stored
// tags (nobody's by default) on a connection that ends at the module's
// first wait for a key, and keeps what it painted: FILE.ans as the bytes,
// any other name as a picture drawn by ansilove.  Exit status 0, or 1/2
// with one line on standard error.
int preview_command(const Options &o);

}  // namespace kelmo
