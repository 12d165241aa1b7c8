// The command line of bbs-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelmo {

struct Options {
    std::string settings_dir;  // as given; modules see it with a final '/'
    std::string screens_dir;   // empty: the settings directory
    std::string modules_dir;   // empty: ../lib/kelmo beside the executable
    std::string user;
    bool user_given = false;
    uint32_t flags = 0;
    bool flags_given = false;
    int node = 1;
    std::string log_file;
    std::string capture_file;
    std::string charset = "auto";  // cp437, utf8, probe or auto
    // How the caller is reached: the local terminal (or standard input and
    // output) unless one of these is given.
    std::string listen;   // ADDR:PORT: a board of nodes
    int nodes = 4;        // callers at once on a listener
    bool telnet = false;  // standard input is a telnet socket (inetd)
    std::string door32;   // a DOOR32.SYS drop file
    std::string drop_file;  // a drop file of the format its name tells
    bool stdio = false;     // a door's caller is on standard input and output
    int socket = -1;        // a door's caller is on this inherited socket
    bool local_console = false;  // a socket door shows its caller on this terminal
    std::string web;      // ADDR:PORT: browser callers, alone or beside --listen
    std::string web_root; // the page's files; empty: ../share/kelmo/web beside the program
    std::string tls_cert; // both given: the web front speaks HTTPS and WSS
    std::string tls_key;
    bool real_name = false;  // the door caller's real name instead of the handle

    // Run as a door of another BBS (a drop file given).
    bool door() const { return !door32.empty() || !drop_file.empty(); }
    double idle_timeout = 300;  // seconds; 0: never
    double time_limit = -1;     // minutes; 0: never, below 0: not given
    // Network callers log on against a users file.
    std::string users_file;
    bool new_users = false;
    uint32_t new_flags = 2;
    // The sysop's commands, each instead of serving callers.
    std::optional<std::string> add_user;     // NAME
    std::optional<std::string> remove_user;  // NAME
    std::string check_settings;  // DIR
    std::string preview;         // DIR
    std::string preview_out;     // FILE.png or FILE.ans
    std::string run_dir;  // where nodes offer their callers' screens; empty: the default
    int spy = 0;          // a node to watch from this terminal; 0: none
    bool help = false;
    std::vector<std::string> modules;
};

// The parsed options, or a one-line message naming the problem.
std::variant<Options, std::string> parse_options(int argc, char **argv);

// Decimal or 0x-hexadecimal, 0 to 0xFFFFFFFF; false for anything else.
bool parse_flags(const std::string &text, uint32_t &flags);

const char *usage_text();

}  // namespace kelmo
