// The ways a caller reaches a node, one row each: how the caller's link
// stack is built (board/connections/stack.h), the character set when
// --charset is auto and nothing tells otherwise, whether the host speaks
// telnet itself, the option a listener takes them on and who names them.
// A new kind of caller is one row here and one file of its own in this
// folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/charset.h"
#include "board/console/node_claim.h"
#include "board/console/watch_socket.h"
#include "board/net/caller_info.h"
#include "board/caller_session.h"
#include "board/options.h"

namespace kelmo {

// A caller arriving at a node.
struct Arrival {
    int fd = -1;      // the caller's socket; unused for the local terminal
    CallerInfo info;  // info.kind names the row
    std::string via;  // said after the kind's log name: "on handle 5"
    // With it the host's own terminal, when it is not the caller's, shows the
    // caller's screen too and takes the sysop's keys.
    bool local_console = false;
    // The node as this process claimed it in the run directory (--node
    // auto); nullptr: the watch claims it when it offers the screen.
    const NodeClaim *claim = nullptr;
    // The node's watch socket, made while it waited for its caller; nullptr:
    // the watch makes one when it offers the screen.
    WaitingWatchSocket *watch_socket = nullptr;
    // Set when the caller's line went back to the node kept for them, which
    // serves it from then on.
    bool *handed_on = nullptr;
};

struct CallerKind;
// Builds the link stack for arrival and runs the session over it; the
// session's exit status.  charset is the --charset option.
using ServeCaller = int (*)(const CallerKind &kind, const RunConfig &config,
                            const Arrival &arrival, const std::string &charset);

struct CallerKind {
    std::string_view name;      // in endpoints and hand-offs: "telnet", "web"
    std::string_view log_name;  // "telnet caller"
    ServeCaller serve;
    Charset default_charset;
    bool negotiates;            // offers telnet options and asks the terminal type
    // Served on the arrival's socket; else on this process's own terminal or
    // standard input and output, which no listener or front may hand a caller.
    bool on_socket = true;
    // The addresses a listener takes these callers on, as the options gave
    // them; nullptr: a listener takes none.
    std::vector<std::string> (*listened)(const Options &o) = nullptr;
    // Named as they arrive (rlogin's handshake, a door's drop file), never
    // by --user.
    bool named_on_arrival = false;
};

// The row named name, or nullptr.
const CallerKind *find_caller_kind(std::string_view name);

// Serves arrival as its kind's row says.  Throws std::invalid_argument for
// a kind no row names.
int serve_caller(const RunConfig &config, const Arrival &arrival, const std::string &charset);

// What a listener of o listens on, by kind in the table's order, as its run
// directory and --who name it: "telnet 0.0.0.0:23, ssh [::]:22".
std::string listening_text(const Options &o);

// Whether callers have --user's identity: never when they log on (--users);
// else always, but for a listener whose every way in names its callers on
// arrival (--rlogin alone).
bool callers_are_user(const Options &o);

}  // namespace kelmo
