// bbs-host as a door of another BBS: the drop file read, the caller named
// and served where the BBS left them (a socket, or standard input and
// output).
#pragma once

#include "board/options.h"
#include "board/problem.h"

namespace kelmo {

// Serves the door caller o's drop file describes; the exit status.  A bad
// drop file, a caller's name the record cannot hold or a socket that is
// not open is refused, with one line naming the file and the line (or the
// option) at fault.
Result<int> serve_door(const Options &o);

}  // namespace kelmo
