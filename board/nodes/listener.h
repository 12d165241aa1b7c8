// A board of nodes: callers accepted on a list of endpoints, each of its
// caller kind, or handed over by fronts, each served in a process of its
// own on the lowest free node, one forked before they called when the
// node pool has one waiting (board/nodes/node_pool.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/caller_session.h"
#include "board/net/ip_address.h"
#include "board/problem.h"

namespace kelmo {

struct ListenAddress {
    std::string host;  // numeric: 127.0.0.1, ::1, 0.0.0.0, ::
    std::string port;
};

// "ADDR:PORT", "[ADDR]:PORT" or "::1:PORT" (the last colon splits); a
// message when it is none of these.
Result<ListenAddress> parse_listen_address(const std::string &text);

// Where callers of one kind connect.
struct Endpoint {
    ListenAddress address;
    std::string kind;  // a caller kind's name (board/connections/caller_kinds.h)
    // When not empty, callers only from these addresses (others refused
    // and logged).
    std::vector<AddressRange> only_from = {};
};

// A program of the board that takes callers its own way (the web front) and
// hands each to the listener over a channel (board/net/caller_handoff.h).
struct Front {
    std::string name;  // for the log: "web front"
    // Run in the front's own process with its end of the channel; does not
    // return.  A front that exits with status 2 (it cannot serve, and said
    // why) or 127 (it cannot be run) is not started again.
    std::function<void(int channel)> start;
};

struct ListenConfig {
    std::vector<Endpoint> endpoints;
    std::vector<Front> fronts;
    int nodes = 4;  // callers at once, of every kind alike
    std::string charset = "auto";
    // Load balancers: their connections open with a PROXY header naming the
    // caller's address, which the log and the limits then use.
    std::vector<AddressRange> proxy_from = {};
    int per_address = 2;  // callers at once from one address; 0: no limit
};

// Serves callers until SIGTERM or SIGINT, then ends every node's session as
// a hang-up, the caller told the board is going down, waits for the nodes
// and returns 0.  Nodes die with the listener, however it ends.  Callers
// whose log-ons keep failing wait longer before their next prompt (nodes
// and fronts report each failure); refusals are logged at most once per 10 s per kind.  Says "listening on
// ADDR:PORT" on standard error once an endpoint's callers can connect (the
// port as bound, so port 0 picks a free one).  A front that ends otherwise
// is started again, at once the first time and then at most once per
// kRestartPause, each logged.  Returns 2, having said why, when it cannot
// listen, or when no endpoint is given and no front is left.  base is every
// node's session; its node number is replaced.
int run_listener(const ListenConfig &config, const RunConfig &base);

inline constexpr std::chrono::seconds kRestartPause{10};

}  // namespace kelmo
