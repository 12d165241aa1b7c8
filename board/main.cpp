// bbs-host: loads plug-in modules and runs them for callers.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <variant>

#include "board/activity_log.h"
#include "board/caller_name.h"
#include "board/connections/caller_kinds.h"
#include "board/console/spy_client.h"
#include "board/console/who_and_kick.h"
#include "board/door32.h"
#include "board/net/peer_name.h"
#include "board/nodes/listener.h"
#include "board/options.h"
#include "board/start_checks.h"
#include "board/sysop/commands.h"
#include "board/sysop/user_admin.h"
#include "board/quoted.h"
#include "board/web/web_program.h"

namespace kelmo {
namespace {

struct StartError {
    std::string message;
};

// A door: the drop file names the caller, the node and the connection.
int serve_door(const Options &o)
{
    auto read = read_door32(o.door32);
    if (auto *message = std::get_if<std::string>(&read)) throw StartError{*message};
    const DropFile &drop = std::get<DropFile>(read);
    const std::string &caller = o.real_name ? drop.real_name : drop.handle_name;
    const std::string line = o.door32 + (o.real_name ? " line 6" : " line 7");
    if (auto problem = check_caller_name(caller, "the caller's name")) throw StartError{line + ": " + *problem};
    Options door = o;
    door.node = drop.node;
    // No minutes left means the time is up at once, not "never".
    if (!door.time_limit) door.time_limit = drop.minutes_left > 0 ? double(drop.minutes_left) : 1e-9;
    RunConfig config;
    if (auto problem = prepare_run(door, caller, config)) throw StartError{*problem};
    Arrival arrival;
    if (drop.comm_type == 0) {
        arrival.info.kind = "local";
        return serve_caller(config, arrival, o.charset);
    }
    if (!is_open_socket(drop.handle))
        throw StartError{o.door32 + " line 2: handle " + std::to_string(drop.handle) +
                         " is not an open socket"};
    arrival.fd = drop.handle;
    arrival.info.kind = "door";
    arrival.info.peer = peer_name(drop.handle);
    arrival.via = "on handle " + std::to_string(drop.handle);
    arrival.local_console = true;
    return serve_caller(config, arrival, o.charset);
}

int serve(const Options &o)
{
    if (o.mode == Mode::spy) return run_spy(o.spy, o.run_dir, o.charset);
    if (o.mode == Mode::who) return run_who(o.run_dir, std::cout, std::cerr);
    if (o.mode == Mode::kick) return run_kick(o.kick, o.run_dir, o.message, std::cout, std::cerr);
    if (o.mode == Mode::add_user) {
        AddUserRequest request{o.users_file, o.add_user, o.flags};
        return add_user(request, STDIN_FILENO, std::cout, std::cerr);
    }
    if (o.mode == Mode::remove_user) return remove_user(o.users_file, o.remove_user, std::cout, std::cerr);
    if (o.mode == Mode::check_settings) return check_settings_command(o);
    if (o.mode == Mode::preview) return preview_command(o);
    if (o.mode == Mode::door) return serve_door(o);
    RunConfig config;
    // Callers who log on bring their own names.
    const bool log_on = !o.users_file.empty();
    const std::string caller = log_on && !o.user_given ? "(logging on)" : o.user;
    Options checked = o;
    checked.user_given = o.user_given || log_on;
    if (auto problem = prepare_run(checked, caller, config)) throw StartError{*problem};
    if (o.mode == Mode::listener) {
        ListenConfig listen;
        if (!o.listen.empty()) {
            Endpoint telnet{{}, "telnet"};
            if (auto problem = parse_listen_address(o.listen, telnet.address))
                throw StartError{"--listen: " + *problem};
            listen.endpoints.push_back(telnet);
        }
        if (!o.web.empty()) {
            ListenAddress web;
            if (auto problem = parse_listen_address(o.web, web)) throw StartError{"--web: " + *problem};
            std::string proxies;
            for (const AddressRange &r : o.proxy_from) proxies += (proxies.empty() ? "" : ",") + r.text();
            WebFrontConfig front{web.host, web.port,
                                 o.web_root.empty() ? default_web_root() : o.web_root, o.tls_cert,
                                 o.tls_key, proxies};
            listen.fronts.push_back(
                {"web front", [front](int channel) { exec_web_front(front, channel); }});
        }
        if (!o.rlogin.empty()) {
            Endpoint rlogin{{}, "rlogin", o.rlogin_from};
            if (auto problem = parse_listen_address(o.rlogin, rlogin.address))
                throw StartError{"--rlogin: " + *problem};
            listen.endpoints.push_back(rlogin);
        }
        listen.nodes = o.nodes;
        listen.charset = o.charset;
        listen.proxy_from = o.proxy_from;
        listen.per_address = o.per_address;
        return run_listener(listen, config);
    }
    if (o.mode == Mode::telnet) {
        if (!is_open_socket(STDIN_FILENO))
            throw StartError{"--telnet needs a socket as standard input (from inetd or systemd)"};
        Arrival arrival;
        arrival.fd = STDIN_FILENO;
        arrival.info.kind = "telnet";
        arrival.info.peer = peer_name(STDIN_FILENO);
        arrival.local_console = true;
        return serve_caller(config, arrival, o.charset);
    }
    Arrival local;
    local.info.kind = "local";
    return serve_caller(config, local, o.charset);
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
    if (auto *message = std::get_if<std::string>(&parsed)) {
        std::cerr << "bbs-host: " << escape_controls(*message) << " (see --help)\n";
        return 2;
    }
    const Options &options = std::get<Options>(parsed);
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
