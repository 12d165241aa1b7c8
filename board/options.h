// The command line of bbs-host: one table of options, the parse and the help made from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/net/ip_address.h"
#include "board/problem.h"

namespace kelmo {

// What one run of bbs-host does.  An option may select one; when several
// are selected the earliest here wins (the sysop's commands before serving).
enum class Mode : uint8_t {
    spy, who, kick, add_user, remove_user, add_key, remove_key, check_settings, preview, check_door,  // the sysop's
    door, listener, telnet, local,                         // serving callers
};

using ModeSet = uint32_t;
constexpr ModeSet mode_bit(Mode m) { return ModeSet(1) << static_cast<unsigned>(m); }
template <class... M>
constexpr ModeSet modes(M... m) { return (mode_bit(m) | ...); }

struct Options {
    Mode mode = Mode::local;
    std::string settings_dir;  // as given; modules see it with a final '/'
    std::string screens_dir;   // empty: the settings directory
    std::string modules_dir;   // empty: ../lib/kelmo/modules beside the executable
    std::string user;
    bool user_given = false;
    std::optional<uint32_t> flags;  // the caller's; none given: 0 (kept by --add-user)
    int node = 1;
    bool node_auto = false;  // the lowest node of the run directory no process holds
    std::string log_file;
    std::string capture_file;
    std::string charset = "auto";  // cp437, utf8 or auto
    std::vector<std::string> listen;  // ADDR:PORT each: a board of nodes
    int nodes = 4;        // callers at once on a listener
    std::vector<std::string> rlogin;  // ADDR:PORT each: rlogin callers handed over by other boards
    std::vector<AddressRange> rlogin_from;  // the boards whose rlogin callers are taken
    std::vector<AddressRange> proxy_from;   // balancers whose PROXY headers name the caller
    int per_address = 2;  // callers at once from one address; 0: no limit
    std::string door32;   // a DOOR32.SYS drop file
    std::string drop_file;  // a drop file of the format its name tells
    bool bbsdev = false;    // the BBSDEV.DRP that $BBSDEV_DRP names
    bool stdio = false;     // a door's caller is on standard input and output
    int socket = -1;        // a door's caller is on this inherited socket
    bool local_console = false;  // a socket door shows its caller on this terminal
    std::string web;      // ADDR:PORT: browser callers, alone or beside --listen
    std::string web_root; // the page's files; empty: ../share/kelmo/web beside the program
    std::string tls_cert; // both given: the web front speaks HTTPS and WSS
    std::string tls_key;
    std::vector<std::string> web_hosts;  // names browsers reach the page by; none: the defaults
    bool verbose = false;  // the web library's own messages on standard error
    std::string ssh;          // ADDR:PORT: SSH callers, alone or beside --listen and --web
    std::string ssh_host_key; // made when missing
    bool ssh_legacy = false;  // also what older SSH clients need
    bool real_name = false;  // the door caller's real name instead of the handle
    double idle_timeout = 300;         // seconds; 0: never
    std::optional<double> time_limit;  // minutes; 0: never; none: the drop file's, else never
    // Network callers log on against a users file.
    std::string users_file;
    bool new_users = false;
    uint32_t new_flags = 2;
    int resume = 0;  // seconds a dropped caller of the users file is waited for
    // The sysop's commands' arguments.
    std::string add_user;        // NAME
    std::string remove_user;     // NAME
    std::string add_key;         // NAME
    std::string remove_key;      // NAME
    std::string key_argument;    // --add-key's FILE, --remove-key's FINGERPRINT
    std::string check_settings;  // DIR
    std::string preview;         // DIR
    std::string preview_out;     // FILE.png or FILE.ans, for --preview and --check-door
    std::string check_door;      // NAME
    std::string run_dir;  // where nodes offer their callers' screens; empty: the default
    int spy = 0;          // the node to watch
    int kick = 0;         // the node whose call to end
    std::string message = "The sysop has ended your call.";  // --kick's word to the caller
    bool help = false;
    std::vector<std::string> modules;
};

// Groups of options in --help and the manual, in this order.
enum class HelpSection : uint8_t { caller, reach, logon, sysop, other };

// A rule between options, checked once all are read.  "MODULE" in names
// stands for any module word.
struct OptionRule {
    enum Kind : uint8_t { none, needs, excludes, only_in } kind = none;
    std::string_view names;  // blank-separated long names: needs all, excludes any
    // only_in: the modes the option belongs to; excludes: options that
    // select one of these are excluded too.  The problem is then said with
    // the options that select them, from the table: "... (--door32 or
    // --drop-file)".
    ModeSet modes = 0;
    std::string_view problem;
};

// Stores an option's value in o; a hint such as "give a number from 1 to 9"
// when the value is bad.
using OptionSetter = Problem (*)(Options &o, const std::string &value);

struct OptionSpec {
    std::string_view name;      // long name, without "--"
    std::string_view argument;  // the value's placeholder, such as "DIR"; empty: none taken
    std::string_view help;      // as --help shows it: lines of at most 60 characters, '\n' between
    HelpSection section;
    OptionSetter set;
    std::optional<Mode> selects = std::nullopt;
    std::array<OptionRule, 2> rules = {};
    char letter = 0;  // a short form such as 'h'
    // The end of help that another table holds (the drop-file formats).
    std::string (*more_help)() = nullptr;
};

std::span<const OptionSpec> option_specs();

// The options that select a mode of set, in the table's order: "--door32
// or --drop-file"; with within, a mode's own options are joined by it
// instead, and the modes by last ("--listen/--web, --telnet and --door32").
std::string options_selecting(ModeSet set, std::string_view last = " or ",
                              std::string_view within = "");

// The heading of a section in the manual; in --help the first and last go untitled.
std::string_view section_heading(HelpSection section);

// The parsed options, or a one-line message naming the problem.
Result<Options> parse_options(int argc, char **argv);

// Decimal or 0x-hexadecimal, 0 to 0xFFFFFFFF; false for anything else.
bool parse_flags(const std::string &text, uint32_t &flags);

// The --help text.
std::string usage_text();

// Every option by section as a Markdown definition list, for the manual.
std::string options_markdown();

}  // namespace kelmo
