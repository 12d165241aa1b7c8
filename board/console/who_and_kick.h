// bbs-host --who and --kick N: the sysop's look at every node's caller, and
// ending one call, through the nodes' watch sockets.
#pragma once

#include <ostream>
#include <string>

namespace kelmo {

// One line per node running in run_dir, or when it is empty in every
// board of settings_dir (board/console/board_dirs.h), each board's under a
// line naming it when there are more: node, kind, caller, address, since,
// idle seconds, module; "nobody is on" when none is.  Exit status 0; 2,
// said on err, when a run directory or a node cannot be read by this user
// (another user's board) or the settings directory's notes cannot.
int run_who(const std::string &run_dir, const std::string &settings_dir, std::ostream &out,
            std::ostream &err);

// Tells node's caller message and hangs them up, as Ctrl-K does from the
// spy; waits until the session has ended.  Exit status 0; 2, said on err,
// when there is no such node or it refuses; 1 when it did not end the call
// within 10 s.
int run_kick(int node, const std::string &run_dir, const std::string &message, std::ostream &out,
             std::ostream &err);

}  // namespace kelmo
