// bbs-host: loads plug-in modules and runs them for callers.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <variant>

#include "board/activity_log.h"
#include "board/caller_name.h"
#include "board/console/board_dirs.h"
#include "board/console/node_claim.h"
#include "board/console/watch_socket.h"
#include "board/connections/caller_kinds.h"
#include "board/drop_files/drop_file.h"
#include "board/doors/serve_door.h"
#include "board/net/peer_name.h"
#include "board/net/rlogin_trust.h"
#include "board/nodes/listener.h"
#include "board/nodes/node_tunables.h"
#include "board/nodes/shared_limits.h"
#include "board/options.h"
#include "board/quoted.h"
#include "board/ssh/ssh_program.h"
#include "board/start_checks.h"
#include "board/sysop/command_table.h"
#include "board/web/web_program.h"

namespace kelmo {
namespace {

// Each way of serving callers gives the session's exit status, or the one
// line that refused the start (exit status 2).
using Served = Result<int>;

// With --node auto, the lowest node of the run directory that no other
// process holds, claimed for as long as the session runs; nothing without.
Result<std::optional<NodeClaim>> claim_node(const Options &o, RunConfig &config)
{
    if (!o.node_auto) return std::optional<NodeClaim>();
    const std::string &dir = config.run_dir;
    if (auto problem = prepare_run_dir(dir)) return Failed{"--node auto: " + *problem};
    auto claim = NodeClaim::take_lowest(dir, 65535);
    if (!claim) return Failed{"--node auto: " + claim.problem()};
    config.node = claim->node();
    return std::optional<NodeClaim>(std::move(*claim));
}

// Callers on this terminal or from the network share one way to start:
// they bring their own names when they log on.
Result<RunConfig> prepare_callers(const Options &o)
{
    const bool as_user = callers_are_user(o);
    if (as_user && !o.user_given) return Failed{"no --user given"};
    if (o.user_given)
        if (auto problem = check_caller_name(o.user, "--user")) return Failed{*problem};
    RunConfig config;
    // No caller's name otherwise: the listener's lines name none.
    const std::string caller = as_user ? o.user : "";
    if (auto problem = prepare_run(o, plan_from(o, caller), config)) return Failed{*problem};
    return config;
}

// The address option names, or what is wrong with it.
Result<ListenAddress> listen_address(const std::string &option, const std::string &text)
{
    auto address = parse_listen_address(text);
    if (!address) return Failed{option + ": " + address.problem()};
    return *address;
}

// rlogin callers from the boards of --rlogin-from, when it trusts no more
// than is safe; ranges wider than boards need are warned of.
Problem add_rlogin(const Options &o, ListenConfig &listen)
{
    if (o.rlogin.empty()) return std::nullopt;
    const bool users = !o.users_file.empty();
    if (auto problem = rlogin_trust_problem(o.rlogin_from, users)) return problem;
    for (const std::string &line : rlogin_trust_warnings(o.rlogin_from, users))
        std::cerr << "bbs-host: warning: " << line << "\n";
    for (const std::string &text : o.rlogin) {
        const auto address = listen_address("--rlogin", text);
        if (!address) return address.problem();
        listen.endpoints.push_back({*address, "rlogin", o.rlogin_from});
    }
    return std::nullopt;
}

// The PROXY header's trusted ranges as a front's command line takes them.
std::string proxy_from_text(const std::vector<AddressRange> &ranges)
{
    std::string text;
    for (const AddressRange &r : ranges) text += (text.empty() ? "" : ",") + r.text();
    return text;
}

// The browser front of --web, its lines in the log as the listener's.
Problem add_web_front(const Options &o, const RunConfig &config, ListenConfig &listen)
{
    if (o.web.empty()) return std::nullopt;
    const auto address = listen_address("--web", o.web);
    if (!address) return address.problem();
    const ListenAddress &web = *address;
    WebFrontConfig front;
    front.host = web.host;
    front.port = web.port;
    front.page_dir = o.web_root.empty() ? default_web_root() : o.web_root;
    front.tls_cert = o.tls_cert;
    front.tls_key = o.tls_key;
    front.names = o.web_hosts.empty() ? default_web_names(web.host) : o.web_hosts;
    front.verbose = o.verbose;
    if (auto problem = web_front_problem(front)) return problem;
    front.log_file = config.log_file;
    front.log_caller = config.logon ? "" : config.session.caller;
    front.proxy_from = proxy_from_text(o.proxy_from);
    listen.fronts.push_back({"web front", [front](int channel) { exec_web_front(front, channel); }});
    return std::nullopt;
}

// The SSH front of --ssh.
Problem add_ssh_front(const Options &o, ListenConfig &listen)
{
    if (o.ssh.empty()) return std::nullopt;
    const auto address = listen_address("--ssh", o.ssh);
    if (!address) return address.problem();
    const ListenAddress &ssh = *address;
    SshFrontConfig front;
    front.host = ssh.host;
    front.port = ssh.port;
    front.host_key = o.ssh_host_key;
    front.users_file = o.users_file;
    front.log_file = o.log_file;
    front.log_caller = o.users_file.empty() ? o.user : "";
    front.legacy = o.ssh_legacy;
    front.proxy_from = proxy_from_text(o.proxy_from);
    front.per_address = o.per_address;
    listen.fronts.push_back({"SSH front", [front](int channel) { exec_ssh_front(front, channel); }});
    return std::nullopt;
}

Served serve_listener(const Options &o)
{
    auto prepared = prepare_callers(o);
    if (!prepared) return Failed{prepared.problem()};
    RunConfig &config = *prepared;
    ListenConfig listen;
    for (const std::string &text : o.listen) {
        const auto address = listen_address("--listen", text);
        if (!address) return Failed{address.problem()};
        listen.endpoints.push_back({*address, "telnet"});
    }
    if (auto problem = add_web_front(o, config, listen)) return Failed{*problem};
    if (auto problem = add_ssh_front(o, listen)) return Failed{*problem};
    if (auto problem = add_rlogin(o, listen)) return Failed{*problem};
    listen.nodes = o.nodes;
    listen.charset = o.charset;
    listen.proxy_from = o.proxy_from;
    listen.per_address = o.per_address;
    // Two listeners of one settings directory keep their nodes apart, each
    // in a run directory of its own that says what it listens on.
    const std::string listening = listening_text(o);
    if (!config.run_dir_given) config.run_dir = listener_run_dir(o.settings_dir, listening);
    const auto label = prepare_run_dir(config.run_dir) ? nullptr : BoardLabel::put(config.run_dir, listening);
    return run_listener(listen, config);
}

// Standard input is a telnet socket from inetd or systemd.
Served serve_telnet_input(const Options &o)
{
    auto config = prepare_callers(o);
    if (!config) return Failed{config.problem()};
    if (!is_open_socket(STDIN_FILENO))
        return Failed{"--telnet needs a socket as standard input (from inetd or systemd)"};
    const auto claim = claim_node(o, *config);
    if (!claim) return Failed{claim.problem()};
    say_if_unrecorded(config->log_file);
    Arrival arrival;
    arrival.claim = claim->has_value() ? &claim->value() : nullptr;
    arrival.fd = STDIN_FILENO;
    arrival.info.kind = "telnet";
    arrival.info.peer = peer_name(STDIN_FILENO);
    arrival.local_console = true;
    // Each caller is a process of their own: the limits by address are kept
    // in the run directory, for every process of it to share.
    std::optional<SharedLimits> limits;
    Problem problem = prepare_run_dir(config->run_dir);
    if (!problem) {
        auto opened = SharedLimits::open(config->run_dir);
        if (opened) limits.emplace(std::move(*opened));
        else problem = opened.problem();
    }
    if (problem) std::cerr << "bbs-host: calls are not limited by address: " << *problem << "\n";
    if (limits && !let_in_alone(*limits, STDIN_FILENO, o.per_address, *config, arrival.info)) return 0;
    return serve_caller(*config, arrival, o.charset);
}

Served serve_terminal(const Options &o)
{
    auto config = prepare_callers(o);
    if (!config) return Failed{config.problem()};
    const auto claim = claim_node(o, *config);
    if (!claim) return Failed{claim.problem()};
    Arrival local;
    local.info.kind = "local";
    local.claim = claim->has_value() ? &claim->value() : nullptr;
    return serve_caller(*config, local, o.charset);
}

struct ServingMode {
    Mode mode;
    Served (*serve)(const Options &o);
};

constexpr ServingMode kServingModes[] = {
    {Mode::door, serve_door},
    {Mode::listener, serve_listener},
    {Mode::telnet, serve_telnet_input},
    {Mode::local, serve_terminal},
};

Served serve(const Options &o)
{
    if (const SysopCommand *command = find_sysop_command(o.mode)) {
        if (auto problem = check_needs(o, command->needs))
            return Failed{options_selecting(mode_bit(command->mode)) + ": " + *problem};
        return command->run(o);
    }
    if (o.node_auto && o.mode != Mode::telnet && o.mode != Mode::local)
        return Failed{"--node auto is for --telnet and the local terminal: a listener numbers "
                      "its own nodes, a door's drop file names its node"};
    for (const ServingMode &row : kServingModes)
        if (row.mode == o.mode) return row.serve(o);
    return Failed{"nothing to do"};
}

}  // namespace
}  // namespace kelmo

int main(int argc, char **argv)
{
    using namespace kelmo;
    // A closed connection shows as a failed write or end of input, which
    // ends the session in order; neither signal may kill the host first.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::cerr << "bbs-host: " << escape_controls(parsed.problem()) << " (see --help)\n";
        return 2;
    }
    const Options &options = *parsed;
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    if (options.mode == Mode::listener) start_again_with_node_tunables(argv);
    try {
        const Served served = serve(options);
        if (served) return *served;
        std::cerr << "bbs-host: " << escape_controls(served.problem()) << "\n";
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: " << escape_controls(e.what()) << "\n";
        return 2;
    }
}
