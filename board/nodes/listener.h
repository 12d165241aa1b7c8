// A telnet board of nodes: callers accepted on one address, each served in
// a process of its own on the lowest free node.
#pragma once

#include <optional>
#include <string>

#include "board/session_run.h"
#include "board/web/web_front.h"

namespace kelmo {

struct ListenAddress {
    std::string host;  // numeric: 127.0.0.1, ::1, 0.0.0.0, ::
    std::string port;
};

// "ADDR:PORT", "[ADDR]:PORT" or "::1:PORT" (the last colon splits); a
// message when it is none of these.
std::optional<std::string> parse_listen_address(const std::string &text, ListenAddress &out);

struct ListenConfig {
    std::optional<ListenAddress> telnet;  // telnet callers' address
    std::optional<WebFrontConfig> web;    // browser callers, by the web front
    int nodes = 4;                        // callers at once, telnet and web alike
    std::string charset = "auto";
};

// Serves callers until SIGTERM or SIGINT, then ends every node's session as
// a hang-up, waits for the nodes and returns 0.  Says "listening on
// ADDR:PORT" on standard error once telnet callers can connect (the port as
// bound, so port 0 picks a free one).  Browser callers come from the web
// front, run as a process of its own, and take nodes from the same pool.
// Returns 2, having said why, when it cannot listen, or when the web front
// ends and there are no telnet callers to go on serving.  base is every node's
// session; its node number is replaced.
int run_listener(const ListenConfig &config, const RunConfig &base);

}  // namespace kelmo
