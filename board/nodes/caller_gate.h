// Who the listener lets in, by the caller's address: the address itself
// read from a PROXY header when the connection comes from a trusted load
// balancer, the boards an endpoint takes callers from, the callers at once
// per address, the wait after failed log-ons; refusals logged without
// flooding the log.  Callers it lets in go to the node pool.
#pragma once

#include <poll.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/net/caller_info.h"
#include "board/net/ip_address.h"
#include "board/net/logon_backoff.h"
#include "board/net/proxy_header.h"
#include "board/net/refusal_log.h"

namespace kelmo {

// What a caller refused or held by address is told.
inline constexpr std::string_view kTooManyCalls = "Too many calls from your address.\r\n";
inline constexpr std::string_view kPleaseWait = "Too many failed log-ons; please wait.\r\n";

struct GateConfig {
    std::vector<AddressRange> proxy_from;  // their connections open with a PROXY header
    int per_address = 2;                   // 0: no limit
    bool logon = false;                    // callers log on, so failures are counted
    // Connections held at once after failed log-ons, each a descriptor for
    // minutes: from one address, and in all.  More are told to wait and let go.
    int most_held_per_address = 4;
    int most_held = 256;
};

class CallerGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kHeaderWait{5};
    static constexpr long kMostHeadersAwaited = 256;

    // A caller let in: the descriptor, what is known of them, their address.
    struct Caller {
        Fd fd;
        CallerInfo info;
        std::string address;  // without the port; "" when not an IP address
    };

    CallerGate(GateConfig config, ActivityLog &log) : config_(std::move(config)), log_(log) {}

    // A connection accepted; only_from, when not empty, are the addresses
    // its endpoint takes callers from.
    void accepted(Fd fd, CallerInfo info, const std::vector<AddressRange> &only_from);
    // A caller a front handed over, info.peer the address the front saw.
    void handed_over(Fd fd, CallerInfo info);

    // The descriptors to wait on: connections whose header is awaited, and
    // held ones, to see their callers hang up.
    void add_poll_fds(std::vector<pollfd> &fds);
    // After the wait (fds from first on as add_poll_fds added them): reads
    // headers, lets go of held callers who have hung up, ends waits that
    // are over, logs the counts of refusals that are due.
    void serve(const std::vector<pollfd> &fds, size_t first);
    // When serve has something to do without any descriptor ready.
    std::optional<Clock::time_point> next_due() const;
    // The callers let in since the last call.
    std::vector<Caller> take_admitted();

    // A refusal logged as the gate logs its own ("all nodes busy").
    void refuse(Refusal why, const std::string &line);
    // caller: the node's connection (not owned, open until node_ended), so
    // that one whose caller has hung up is not counted against the next.
    void node_started(int node, const std::string &address, int caller) { nodes_[node] = {address, caller}; }
    void node_ended(int node) { nodes_.erase(node); }
    // Connections held now (their back-off not over).
    size_t held() const;
    // A node's or a front's report of a failed log-on from address.
    void logon_failed(const std::string &address) { backoff_.failed(address, Clock::now()); }
    // How long a caller from address whom a front logs on (SSH) waits
    // before their next password or key is checked, their try's place kept
    // (LogonBackoff::reserve_try); none: no try now.  A wait and a refusal
    // are logged as refusals.
    std::optional<std::chrono::seconds> logon_wait(const std::string &address);

private:
    struct Pending {
        Fd fd;
        CallerInfo info;
        std::vector<AddressRange> only_from;
        std::optional<ProxyHeaderDecoder> header;  // being read
        std::string address;
        Clock::time_point until;  // the header's deadline, or the back-off's end
    };

    // The caller's address is known: checks it and lets them in, holds
    // them, or refuses them.
    void check(Pending p);
    // Holds p until its back-off is over, or lets them go when too many are held.
    void hold(Pending p, std::chrono::seconds wait);
    void read_header(Pending &p);
    // Lets go of held connections from address whose caller has hung up.
    void let_go_hung_up(const std::string &address);
    // Callers from address now; a node whose caller has hung up not counted.
    int calls_from(const std::string &address) const;
    int held_from(const std::string &address) const;

    GateConfig config_;
    ActivityLog &log_;
    LogonBackoff backoff_;
    RefusalLog refusals_;
    std::vector<Pending> pending_;  // headers awaited and callers held
    size_t polled_ = 0;             // of pending_, the first ones add_poll_fds gave
    std::vector<Caller> admitted_;
    struct NodeCaller {
        std::string address;
        int fd;
    };
    std::map<int, NodeCaller> nodes_;
};

}  // namespace kelmo
