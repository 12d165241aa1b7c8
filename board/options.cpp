#include "board/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace kelmo {
namespace {

enum OptionId { kSettings = 256, kScreens, kModules, kUser, kFlags, kNode, kLog,
                kCapture, kCharset, kListen, kNodes, kTelnet, kDoor32, kDropFile, kStdio, kSocket,
                kLocalConsole, kRealName,
                kIdleTimeout, kTimeLimit, kWeb, kWebRoot, kTlsCert, kTlsKey, kUsers, kNewUsers,
                kNewFlags, kAddUser, kRemoveUser, kCheckSettings, kPreview, kOut, kRunDir, kSpy,
                kHelp };

const option kLongOptions[] = {
    {"settings", required_argument, nullptr, kSettings},
    {"screens", required_argument, nullptr, kScreens},
    {"modules", required_argument, nullptr, kModules},
    {"user", required_argument, nullptr, kUser},
    {"flags", required_argument, nullptr, kFlags},
    {"node", required_argument, nullptr, kNode},
    {"log", required_argument, nullptr, kLog},
    {"capture", required_argument, nullptr, kCapture},
    {"charset", required_argument, nullptr, kCharset},
    {"listen", required_argument, nullptr, kListen},
    {"nodes", required_argument, nullptr, kNodes},
    {"telnet", no_argument, nullptr, kTelnet},
    {"door32", required_argument, nullptr, kDoor32},
    {"drop-file", required_argument, nullptr, kDropFile},
    {"stdio", no_argument, nullptr, kStdio},
    {"socket", required_argument, nullptr, kSocket},
    {"local-console", no_argument, nullptr, kLocalConsole},
    {"real-name", no_argument, nullptr, kRealName},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"time-limit", required_argument, nullptr, kTimeLimit},
    {"web", required_argument, nullptr, kWeb},
    {"web-root", required_argument, nullptr, kWebRoot},
    {"tls-cert", required_argument, nullptr, kTlsCert},
    {"tls-key", required_argument, nullptr, kTlsKey},
    {"users", required_argument, nullptr, kUsers},
    {"new-users", no_argument, nullptr, kNewUsers},
    {"new-flags", required_argument, nullptr, kNewFlags},
    {"add-user", required_argument, nullptr, kAddUser},
    {"remove-user", required_argument, nullptr, kRemoveUser},
    {"check-settings", required_argument, nullptr, kCheckSettings},
    {"preview", required_argument, nullptr, kPreview},
    {"out", required_argument, nullptr, kOut},
    {"run-dir", required_argument, nullptr, kRunDir},
    {"spy", required_argument, nullptr, kSpy},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

bool parse_number(const std::string &text, int &number, int highest)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    number = std::atoi(text.c_str());
    return number >= 1 && number <= highest;
}

// A descriptor a BBS hands down: 0 to 65535.
bool parse_descriptor(const std::string &text, int &fd)
{
    if (text == "0") {
        fd = 0;
        return true;
    }
    return parse_number(text, fd, 65535);
}

// A non-negative decimal with an optional fraction, at most a year.
bool parse_amount(const std::string &text, double &amount)
{
    size_t digits = 0, dots = 0;
    for (char c : text) {
        if (c == '.') ++dots;
        else if (c >= '0' && c <= '9') ++digits;
        else return false;
    }
    if (digits == 0 || dots > 1 || text.size() > 12) return false;
    amount = std::strtod(text.c_str(), nullptr);
    return amount <= 366.0 * 24 * 3600;
}

std::optional<std::string> check_connections(const Options &o)
{
    bool board = !o.listen.empty() || !o.web.empty();
    int ways = board + o.telnet + !o.door32.empty() + !o.drop_file.empty();
    if (o.spy != 0 && (ways > 0 || !o.modules.empty()))
        return "--spy watches a running node: give it no MODULE, --listen, --web, "
               "--telnet, --door32 or --drop-file";
    if (ways > 1)
        return "give at most one of --listen (with or without --web), --telnet, --door32 and "
               "--drop-file";
    if ((o.stdio || o.socket >= 0 || o.local_console) && !o.door())
        return "--stdio, --socket and --local-console are for doors: give --door32 or "
               "--drop-file";
    if (o.stdio && o.socket >= 0) return "give --stdio or --socket, not both";
    if (o.tls_cert.empty() != o.tls_key.empty()) return "give both --tls-cert and --tls-key, or neither";
    if (!o.tls_cert.empty() && o.web.empty()) return "--tls-cert and --tls-key need --web";
    if (o.door() && o.user_given)
        return "--user cannot be used with a door: the drop file names the caller";
    if (!o.door() && o.real_name) return "--real-name needs --door32 or --drop-file";
    int commands = o.add_user.has_value() + o.remove_user.has_value() +
                   !o.check_settings.empty() + !o.preview.empty();
    if (commands > 1) return "give one of --add-user, --remove-user, --check-settings and --preview";
    if ((o.add_user || o.remove_user) && o.users_file.empty())
        return "--add-user and --remove-user need --users FILE";
    if (!o.preview.empty() && o.preview_out.empty()) return "--preview needs --out FILE.png or FILE.ans";
    if (commands == 0 && !o.users_file.empty() && !board && !o.telnet)
        return "--users is for network callers: give it with --listen, --web or --telnet";
    if (o.new_users && o.users_file.empty()) return "--new-users needs --users FILE";
    if (board && !o.capture_file.empty())
        return "--capture records one caller; it cannot be used with --listen or --web";
    return std::nullopt;
}

}  // namespace

bool parse_flags(const std::string &text, uint32_t &flags)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits) {
        bool ok = (c >= '0' && c <= '9') ||
                  (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok) return false;
    }
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0 || value > 0xFFFFFFFFull) return false;
    flags = static_cast<uint32_t>(value);
    return true;
}

std::variant<Options, std::string> parse_options(int argc, char **argv)
{
    Options o;
    opterr = 0;
    optind = 1;
    for (;;) {
        int id = getopt_long(argc, argv, "+:h", kLongOptions, nullptr);
        if (id == -1) break;
        const std::string arg = optarg ? optarg : "";
        switch (id) {
        case kSettings: o.settings_dir = arg; break;
        case kScreens: o.screens_dir = arg; break;
        case kModules: o.modules_dir = arg; break;
        case kUser: o.user = arg; o.user_given = true; break;
        case kFlags:
            if (!parse_flags(arg, o.flags))
                return "bad --flags value \"" + arg +
                       "\": give a number from 0 to 4294967295, decimal or 0x-hex";
            o.flags_given = true;
            break;
        case kNewFlags:
            if (!parse_flags(arg, o.new_flags))
                return "bad --new-flags value \"" + arg +
                       "\": give a number from 0 to 4294967295, decimal or 0x-hex";
            break;
        case kUsers: o.users_file = arg; break;
        case kNewUsers: o.new_users = true; break;
        case kAddUser: o.add_user = arg; break;
        case kRemoveUser: o.remove_user = arg; break;
        case kCheckSettings: o.check_settings = arg; break;
        case kPreview: o.preview = arg; break;
        case kOut: o.preview_out = arg; break;
        case kNode:
            if (!parse_number(arg, o.node, 65535))
                return "bad --node value \"" + arg + "\": give a number from 1 to 65535";
            break;
        case kLog: o.log_file = arg; break;
        case kCapture: o.capture_file = arg; break;
        case kCharset:
            if (arg != "cp437" && arg != "utf8" && arg != "probe" && arg != "auto")
                return "bad --charset value \"" + arg + "\": give cp437, utf8, probe or auto";
            o.charset = arg;
            break;
        case kListen: o.listen = arg; break;
        case kNodes:
            if (!parse_number(arg, o.nodes, 1000))
                return "bad --nodes value \"" + arg + "\": give a number from 1 to 1000";
            break;
        case kTelnet: o.telnet = true; break;
        case kDoor32: o.door32 = arg; break;
        case kDropFile: o.drop_file = arg; break;
        case kStdio: o.stdio = true; break;
        case kSocket:
            if (!parse_descriptor(arg, o.socket))
                return "bad --socket value \"" + arg + "\": give a descriptor number from 0 to 65535";
            break;
        case kLocalConsole: o.local_console = true; break;
        case kRealName: o.real_name = true; break;
        case kIdleTimeout:
            if (!parse_amount(arg, o.idle_timeout))
                return "bad --idle-timeout value \"" + arg + "\": give seconds, such as 300 or 0.5 (0: never)";
            break;
        case kTimeLimit:
            if (!parse_amount(arg, o.time_limit))
                return "bad --time-limit value \"" + arg + "\": give minutes, such as 60 or 1.5 (0: never)";
            break;
        case kWeb: o.web = arg; break;
        case kWebRoot: o.web_root = arg; break;
        case kTlsCert: o.tls_cert = arg; break;
        case kTlsKey: o.tls_key = arg; break;
        case kRunDir: o.run_dir = arg; break;
        case kSpy:
            if (!parse_number(arg, o.spy, 65535))
                return "bad --spy value \"" + arg + "\": give a node number from 1 to 65535";
            break;
        case 'h':
        case kHelp: o.help = true; break;
        case ':': return std::string("option ") + argv[optind - 1] + " needs a value";
        default: return std::string("unknown option ") + argv[optind - 1];
        }
    }
    for (int i = optind; i < argc; ++i) o.modules.emplace_back(argv[i]);
    if (auto problem = check_connections(o)) return *problem;
    return o;
}

const char *usage_text()
{
    return "usage: bbs-host [options] MODULE...\n"
           "Runs the named plug-in modules one after another for one caller.\n"
           "\n"
           "  --settings DIR   settings directory (required)\n"
           "  --user NAME      the caller's name (required, at most 35 characters)\n"
           "  --flags N        the caller's 32-bit flags word, decimal or 0x-hex\n"
           "                   (default 0; the choice screen admits bit 1, value 2)\n"
           "  --node N         node number for the log (default 1)\n"
           "  --screens DIR    where screen files are found (default: settings DIR)\n"
           "  --modules DIR    where plug-ins are found (default: ../lib/kelmo\n"
           "                   beside this program)\n"
           "  --log FILE       activity log, appended to\n"
           "  --capture FILE   copy of every byte sent to the caller, written afresh\n"
           "  --charset SET    what the caller's terminal shows: cp437 (bytes as\n"
           "                   sent), utf8, probe (ask the terminal), or auto (default:\n"
           "                   the local terminal's locale, a telnet client's terminal\n"
           "                   type; doors and telnet clients of no telling type probe)\n"
           "\n"
           "How the caller is reached (default: this terminal, or standard input\n"
           "and output):\n"
           "  --listen ADDR:PORT  a telnet board of nodes on ADDR (127.0.0.1, ::1,\n"
           "                   0.0.0.0, [::]:2323); every caller has --user's identity\n"
           "  --web ADDR:PORT  a page with a terminal for browser callers (alone or\n"
           "                   beside --listen; same nodes)\n"
           "  --web-root DIR   the page's files (default: ../share/kelmo/web beside\n"
           "                   this program)\n"
           "  --tls-cert FILE, --tls-key FILE  serve the page over HTTPS and WSS\n"
           "  --nodes N        callers at once on --listen and --web (default 4)\n"
           "  --telnet         standard input is a telnet socket handed over by inetd\n"
           "                   or a systemd socket unit (Accept=yes)\n"
           "  --door32 FILE    run as a door: the caller and the socket are named by\n"
           "                   the DOOR32.SYS drop file\n"
           "  --drop-file FILE run as a door with FILE's format told by its name:\n"
           "                   DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT\n"
           "  --stdio          with a door: the caller is on standard input and output,\n"
           "                   whatever the drop file says; an inherited socket is left\n"
           "                   alone\n"
           "  --socket FD      with a door: the caller is on the inherited socket FD\n"
           "  --local-console  with a socket door: show the caller on this terminal and\n"
           "                   take the sysop's keys (else it is never touched)\n"
           "  --real-name      with a door: the caller's real name, not the handle\n"
           "  --idle-timeout S a caller who types nothing S seconds is sent away\n"
           "                   (default 300; fractions allowed; 0: never)\n"
           "  --time-limit M   a caller's session ends after M minutes (default: the\n"
           "                   drop file's minutes left for a door, else never)\n"
           "\n"
           "Log-on for network callers:\n"
           "  --users FILE     callers log on with a name and password from FILE\n"
           "  --new-users      \"NEW\" at the name prompt lets a caller sign up\n"
           "  --new-flags N    the flags word of a new caller (default 2)\n"
           "\n"
           "The sysop's commands (instead of serving callers):\n"
           "  --add-user NAME --users FILE [--flags N]  add a caller or set a new\n"
           "                   password (asked twice; one line when not a terminal)\n"
           "  --remove-user NAME --users FILE\n"
           "  --check-settings DIR  checks ZUL!KIT.INI and KELMO.ANS, one line a problem\n"
           "  --preview DIR --out FILE.png|FILE.ans [--user NAME]  what a caller first\n"
           "                   sees on the choice screen, NAME's tags shown (none by\n"
           "                   default)\n"
           "  --spy N          watch node N's caller on this terminal and type for them\n"
           "                   (with --run-dir and --charset): Ctrl-] leaves, Ctrl-K\n"
           "                   hangs the caller up\n"
           "\n"
           "  --run-dir DIR    where each node offers its caller's screen to the sysop\n"
           "                   (node-N.sock; default $XDG_RUNTIME_DIR/kelmo-UID, else\n"
           "                   /tmp/kelmo-UID; the local terminal's caller only with it)\n"
           "  --help           this text\n";
}

}  // namespace kelmo
