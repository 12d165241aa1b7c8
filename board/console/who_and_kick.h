// bbs-host --who and --kick N: the sysop's look at every node's caller, and
// ending one call, through the nodes' watch sockets.
#pragma once

#include <ostream>
#include <string>

namespace kelmo {

// One line per node running in run_dir (empty: the default): node, kind,
// caller, address, since, idle seconds, module; "nobody is on" when none
// is.  Exit status 0; 2, said on err, when the run directory cannot be read.
int run_who(const std::string &run_dir, std::ostream &out, std::ostream &err);

// Tells node's caller message and hangs them up, as Ctrl-K does from the
// spy; waits until the session has ended.  Exit status 0; 2, said on err,
// when there is no such node or it refuses; 1 when it did not end the call
// within 10 s.
int run_kick(int node, const std::string &run_dir, const std::string &message, std::ostream &out,
             std::ostream &err);

}  // namespace kelmo
