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
#include "board/nodes/listener.h"
#include "board/options.h"
#include "board/quoted.h"
#include "board/ssh/ssh_program.h"
#include "board/start_checks.h"
#include "board/sysop/command_table.h"
#include "board/web/web_program.h"

namespace kelmo {
namespace {

struct StartError {
    std::string message;
};

// With --node auto, the lowest node of the run directory that no other
// process holds, claimed for as long as the session runs.
std::optional<NodeClaim> claim_node(const Options &o, RunConfig &config)
{
    if (!o.node_auto) return std::nullopt;
    const std::string &dir = config.run_dir;
    if (auto problem = prepare_run_dir(dir)) throw StartError{"--node auto: " + *problem};
    auto claim = NodeClaim::take_lowest(dir, 65535);
    if (!claim) throw StartError{"--node auto: " + claim.problem()};
    config.node = claim->node();
    return std::move(*claim);
}

// Whether callers have --user's identity: all but rlogin's, whom their
// boards name, when nobody logs on.
bool callers_are_user(const Options &o)
{
    if (!o.users_file.empty()) return false;
    return o.mode != Mode::listener || !o.listen.empty() || !o.web.empty() || !o.ssh.empty();
}

// Callers on this terminal or from the network share one way to start:
// they bring their own names when they log on.
RunConfig prepare_callers(const Options &o)
{
    const bool as_user = callers_are_user(o);
    if (as_user && !o.user_given) throw StartError{"no --user given"};
    if (o.user_given)
        if (auto problem = check_caller_name(o.user, "--user")) throw StartError{*problem};
    RunConfig config;
    // No caller's name otherwise: the listener's lines name none.
    const std::string caller = as_user ? o.user : "";
    if (auto problem = prepare_run(o, plan_from(o, caller), config)) throw StartError{*problem};
    return config;
}

// The address option names; a bad one ends the start with its message.
ListenAddress listen_address(const std::string &option, const std::string &text)
{
    auto address = parse_listen_address(text);
    if (!address) throw StartError{option + ": " + address.problem()};
    return *address;
}

// What a listener listens on, as its run directory and --who name it.
std::string listening_text(const Options &o)
{
    const std::pair<const char *, const std::string *> ways[] = {
        {"telnet", &o.listen}, {"web", &o.web}, {"ssh", &o.ssh}, {"rlogin", &o.rlogin}};
    std::string text;
    for (const auto &[kind, address] : ways)
        if (!address->empty()) text += (text.empty() ? "" : ", ") + std::string(kind) + " " + *address;
    return text;
}

int serve_listener(const Options &o)
{
    RunConfig config = prepare_callers(o);
    ListenConfig listen;
    if (!o.listen.empty()) {
        listen.endpoints.push_back({listen_address("--listen", o.listen), "telnet"});
    }
    if (!o.web.empty()) {
        const ListenAddress web = listen_address("--web", o.web);
        WebFrontConfig front;
        front.host = web.host;
        front.port = web.port;
        front.page_dir = o.web_root.empty() ? default_web_root() : o.web_root;
        front.tls_cert = o.tls_cert;
        front.tls_key = o.tls_key;
        front.names = o.web_hosts.empty() ? default_web_names(web.host) : o.web_hosts;
        front.verbose = o.verbose;
        if (auto problem = web_front_problem(front)) throw StartError{*problem};
        // The front's lines in the log as the listener's.
        front.log_file = config.log_file;
        front.log_caller = config.logon ? "" : config.session.caller;
        for (const AddressRange &r : o.proxy_from)
            front.proxy_from += (front.proxy_from.empty() ? "" : ",") + r.text();
        listen.fronts.push_back(
            {"web front", [front](int channel) { exec_web_front(front, channel); }});
    }
    if (!o.ssh.empty()) {
        const ListenAddress ssh = listen_address("--ssh", o.ssh);
        SshFrontConfig front;
        front.host = ssh.host;
        front.port = ssh.port;
        front.host_key = o.ssh_host_key;
        front.users_file = o.users_file;
        front.log_file = o.log_file;
        front.log_caller = o.users_file.empty() ? o.user : "";
        front.legacy = o.ssh_legacy;
        for (const AddressRange &r : o.proxy_from)
            front.proxy_from += (front.proxy_from.empty() ? "" : ",") + r.text();
        front.per_address = o.per_address;
        listen.fronts.push_back({"SSH front", [front](int channel) { exec_ssh_front(front, channel); }});
    }
    if (!o.rlogin.empty()) {
        listen.endpoints.push_back({listen_address("--rlogin", o.rlogin), "rlogin", o.rlogin_from});
    }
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
int serve_telnet_input(const Options &o)
{
    RunConfig config = prepare_callers(o);
    if (!is_open_socket(STDIN_FILENO))
        throw StartError{"--telnet needs a socket as standard input (from inetd or systemd)"};
    const auto claim = claim_node(o, config);
    Arrival arrival;
    arrival.claim = claim ? &*claim : nullptr;
    arrival.fd = STDIN_FILENO;
    arrival.info.kind = "telnet";
    arrival.info.peer = peer_name(STDIN_FILENO);
    arrival.local_console = true;
    return serve_caller(config, arrival, o.charset);
}

int serve_terminal(const Options &o)
{
    RunConfig config = prepare_callers(o);
    const auto claim = claim_node(o, config);
    Arrival local;
    local.info.kind = "local";
    local.claim = claim ? &*claim : nullptr;
    return serve_caller(config, local, o.charset);
}

struct ServingMode {
    Mode mode;
    int (*serve)(const Options &o);
};

constexpr ServingMode kServingModes[] = {
    {Mode::door, serve_door},
    {Mode::listener, serve_listener},
    {Mode::telnet, serve_telnet_input},
    {Mode::local, serve_terminal},
};

int serve(const Options &o)
{
    if (const SysopCommand *command = find_sysop_command(o.mode)) {
        if (auto problem = check_needs(o, command->needs))
            throw StartError{options_selecting(mode_bit(command->mode)) + ": " + *problem};
        return command->run(o);
    }
    if (o.node_auto && o.mode != Mode::telnet && o.mode != Mode::local)
        throw StartError{"--node auto is for --telnet and the local terminal: a listener numbers "
                         "its own nodes, a door's drop file names its node"};
    for (const ServingMode &row : kServingModes)
        if (row.mode == o.mode) return row.serve(o);
    throw StartError{"nothing to do"};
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
    try {
        return serve(options);
    } catch (const StartError &e) {
        std::cerr << "bbs-host: " << escape_controls(e.message) << "\n";
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: " << escape_controls(e.what()) << "\n";
        return 2;
    }
}
