// bbs-host --spy N: the sysop watching node N's caller from this terminal
// and typing for them, through the node's watch socket.
#pragma once

#include <cstddef>
#include <string>

namespace kelmo {

// The sysop's key that leaves the node to its caller.
inline constexpr char kSpyLeave = '\x1d';  // Ctrl-]
// The sysop's key that shows or hides the status line.
inline constexpr char kSpyStatus = '\x14';  // Ctrl-T

// The status line under the caller's screen, in at most room columns
// (the terminal's width less one): the keys always whole, naming Ctrl-T's
// when hide_key, the caller's name cut or the address left out to fit.
std::string spy_status_text(int node, const std::string &caller, const std::string &address = "",
                            bool hide_key = false, size_t room = 79);

// Shows the caller's screen as it stands on this process's terminal (raw
// mode meanwhile, restored on every way out), then every byte the caller is
// sent, in charset (the --charset option: auto picks UTF-8 for a UTF-8
// terminal), with the status line on the terminal's bottom row, out of the
// caller's 25 rows' way; on a terminal of just 25 rows it is shown, over
// row 25, only while Ctrl-T has it shown.  Keys typed are sent to the node
// as they come; Ctrl-] leaves.  Exit status 0 when the session ends or the
// sysop leaves; 2, said in one line on standard error, when the terminal is
// smaller than 80x25, there is no such node or it refuses to be watched.
int run_spy(int node, const std::string &run_dir, const std::string &charset);

}  // namespace kelmo
