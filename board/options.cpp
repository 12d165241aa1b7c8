#include "board/options.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "board/charset.h"
#include "board/drop_files/drop_file.h"
#include "board/problem.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

bool parse_number(const std::string &text, int &number, int highest)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    number = std::atoi(text.c_str());
    return number >= 1 && number <= highest;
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

// The setters the table's rows use.

Problem no_value(Options &, const std::string &) { return std::nullopt; }

template <auto Field>
Problem text(Options &o, const std::string &value)
{
    o.*Field = value;
    return std::nullopt;
}

template <auto Field>
Problem on(Options &o, const std::string &)
{
    o.*Field = true;
    return std::nullopt;
}

template <auto Field, int Highest>
Problem count(Options &o, const std::string &value)
{
    if (parse_number(value, o.*Field, Highest)) return std::nullopt;
    return "give a number from 1 to " + std::to_string(Highest);
}

template <auto Field>
Problem flags_word(Options &o, const std::string &value)
{
    uint32_t flags = 0;
    if (!parse_flags(value, flags)) return "give a number from 0 to 4294967295, decimal or 0x-hex";
    o.*Field = flags;
    return std::nullopt;
}

// An address a front serves alone: a second one would replace it unseen.
template <auto Field>
Problem one_address(Options &o, const std::string &value)
{
    if (!(o.*Field).empty()) return "given twice: its front serves one address";
    o.*Field = value;
    return std::nullopt;
}

template <auto Field>
Problem one_more(Options &o, const std::string &value)
{
    (o.*Field).push_back(value);
    return std::nullopt;
}

Problem set_user(Options &o, const std::string &value)
{
    o.user = value;
    o.user_given = true;
    return std::nullopt;
}

Problem set_charset(Options &o, const std::string &value)
{
    if (charset_option(value) == nullptr) return "give cp437, utf8, probe or auto";
    o.charset = value;
    return std::nullopt;
}

Problem set_idle_timeout(Options &o, const std::string &value)
{
    if (parse_amount(value, o.idle_timeout)) return std::nullopt;
    return "give seconds, such as 300 or 0.5 (0: never)";
}

Problem set_resume(Options &o, const std::string &value)
{
    if (value == "0") {
        o.resume = 0;
        return std::nullopt;
    }
    if (parse_number(value, o.resume, 86400)) return std::nullopt;
    return "give seconds from 0 (off) to 86400";
}

Problem set_time_limit(Options &o, const std::string &value)
{
    double minutes = 0;
    if (!parse_amount(value, minutes)) return "give minutes, such as 60 or 1.5 (0: never)";
    o.time_limit = minutes;
    return std::nullopt;
}

Problem set_out(Options &o, const std::string &value)
{
    auto ends_with = [&](std::string_view tail) {
        return value.size() > tail.size() &&
               strcasecmp(value.c_str() + value.size() - tail.size(), tail.data()) == 0;
    };
    if (!ends_with(".png") && !ends_with(".ans"))
        return "give a name ending .png (a picture) or .ans (the bytes)";
    o.preview_out = value;
    return std::nullopt;
}

Problem set_node(Options &o, const std::string &value)
{
    o.node_auto = value == "auto";
    if (o.node_auto || parse_number(value, o.node, 65535)) return std::nullopt;
    return "give a node number from 1 to 65535, or auto";
}

Problem set_socket(Options &o, const std::string &value)
{
    if (value == "0") {
        o.socket = 0;
        return std::nullopt;
    }
    if (parse_number(value, o.socket, 65535)) return std::nullopt;
    return "give a descriptor number from 0 to 65535";
}

// Address ranges, comma-separated; given again, they add up.
template <auto Field>
Problem ranges(Options &o, const std::string &value)
{
    auto ranges = parse_ranges(value);
    if (!ranges) return ranges.problem();
    (o.*Field).insert((o.*Field).end(), ranges->begin(), ranges->end());
    return std::nullopt;
}

// An option of two values, "NAME\nWORD" as the parse gives them: NAME
// (which holds no control byte) and the word for key_argument.
template <auto Field>
Problem name_and_word(Options &o, const std::string &value)
{
    const size_t split = value.find('\n');
    o.*Field = value.substr(0, split);
    o.key_argument = value.substr(split + 1);
    return std::nullopt;
}

Problem set_per_address(Options &o, const std::string &value)
{
    if (value == "0") {
        o.per_address = 0;
        return std::nullopt;
    }
    if (parse_number(value, o.per_address, 1000)) return std::nullopt;
    return "give a number from 0 (no limit) to 1000";
}

template <auto Field>
Problem set_node(Options &o, const std::string &value)
{
    if (parse_number(value, o.*Field, 65535)) return std::nullopt;
    return "give a node number from 1 to 65535";
}

using R = OptionRule;
using H = HelpSection;
using M = Mode;

constexpr std::string_view kTlsBoth = "give both --tls-cert and --tls-key, or neither";
constexpr std::string_view kTlsWeb = "--tls-cert and --tls-key need --web";
constexpr std::string_view kRloginFrom =
    "--rlogin needs --rlogin-from CIDR: rlogin carries no password, so only the boards named are let in";
constexpr std::string_view kDoorOnly = "--stdio, --socket and --local-console are for doors";
// Every way in for callers, for the commands that serve none.
constexpr ModeSet kServing = modes(M::listener, M::telnet, M::door);
constexpr std::string_view kNeedUsers = "--add-user and --remove-user need --users FILE";
constexpr std::string_view kKeysNeedUsers = "--add-key and --remove-key need --users FILE";

constexpr OptionSpec kOptions[] = {
    {"settings", "DIR", "settings directory (required)", H::caller, text<&Options::settings_dir>},
    {"user", "NAME", "the caller's name, 1 to 35 bytes, no controls (required\n"
     "but with --users, where callers log on, for a door, and\n"
     "for rlogin callers alone, whom their boards name)", H::caller, set_user,
     {}, {{{R::excludes, "", modes(M::door), "--user cannot be used with a door: the drop file names the caller"}}}},
    {"flags", "N", "the caller's 32-bit flags word, decimal or 0x-hex\n"
                   "(default 0; the choice screen admits bit 1, value 2)",
     H::caller, flags_word<&Options::flags>},
    {"node", "N", "node number for the log (default 1); auto: the lowest\n"
                  "node of the run directory no other process holds",
     H::caller, set_node},
    {"screens", "DIR", "where screen files are found (default: settings DIR)", H::caller,
     text<&Options::screens_dir>},
    {"modules", "DIR", "where plug-ins are found (default:\n../lib/kelmo/modules beside this program)",
     H::caller, text<&Options::modules_dir>},
    {"log", "FILE", "activity log, appended to", H::caller, text<&Options::log_file>},
    {"capture", "FILE", "copy of every byte sent to the caller, written afresh", H::caller,
     text<&Options::capture_file>, {},
     {{{R::excludes, "", modes(M::listener), "--capture records one caller; it cannot be used with a listener"}}}},
    {"charset", "SET", "what the caller's terminal shows: cp437 (bytes as\n"
                       "sent), utf8, probe (ask the terminal), or auto (default:\n"
                       "the local terminal's locale, a telnet client's terminal\n"
                       "type; doors and other telnet clients are asked)",
     H::caller, set_charset},

    {"listen", "ADDR:PORT", "a telnet board of nodes on ADDR (127.0.0.1, ::1,\n"
                            "0.0.0.0, [::]:2323 for IPv6 and IPv4; again for more);\n"
                            "every caller has --user's identity",
     H::reach, one_more<&Options::listen>, M::listener},
    {"web", "ADDR:PORT", "a page with a terminal for browser callers (alone or\n"
                         "beside --listen; same nodes)",
     H::reach, one_address<&Options::web>, M::listener},
    {"web-root", "DIR", "the page's files (default: ../share/kelmo/web beside\nthis program)",
     H::reach, text<&Options::web_root>},
    {"tls-cert", "FILE", "the page's certificate: with --tls-key the page is\n"
                         "served over HTTPS and WSS",
     H::reach, text<&Options::tls_cert>, {},
     {{{R::needs, "tls-key", 0, kTlsBoth}, {R::needs, "web", 0, kTlsWeb}}}},
    {"tls-key", "FILE", "the certificate's private key", H::reach, text<&Options::tls_key>, {},
     {{{R::needs, "tls-cert", 0, kTlsBoth}, {R::needs, "web", 0, kTlsWeb}}}},
    {"rlogin", "ADDR:PORT", "rlogin callers handed over by the boards of\n"
                            "--rlogin-from, named by the handshake (again for more)",
     H::reach, one_more<&Options::rlogin>, M::listener, {{{R::needs, "rlogin-from", 0, kRloginFrom}}}},
    {"rlogin-from", "CIDR", "the boards let in on --rlogin: addresses or ranges\n"
                            "(10.0.0.0/8,::1; given again they add up); every\n"
                            "address is refused with --users, wide ranges warned of",
     H::reach, ranges<&Options::rlogin_from>, {}, {{{R::needs, "rlogin", 0, "--rlogin-from needs --rlogin"}}}},
    {"proxy-from", "CIDR", "load balancers whose connections open with a PROXY\n"
                           "header (and whose web requests' X-Forwarded-For)\n"
                           "name the caller's address",
     H::reach, ranges<&Options::proxy_from>, {},
     {{{R::only_in, "", modes(M::listener), "--proxy-from is for a listener"}}}},
    {"web-host", "NAME", "a name browsers call the page by; again for each name\n"
                         "(default: the --web address, localhost and this\n"
                         "machine's name); pages under other names are refused",
     H::reach, one_more<&Options::web_hosts>, {}, {{{R::needs, "web", 0, "--web-host needs --web"}}}},
    {"ssh", "ADDR:PORT", "SSH callers (alone or beside --listen and --web; same\n"
                         "nodes); with --ssh-host-key",
     H::reach, one_address<&Options::ssh>, M::listener,
     {{{R::needs, "ssh-host-key", 0, "--ssh needs --ssh-host-key FILE, made when missing"}}}},
    {"ssh-host-key", "FILE", "the SSH host keys: FILE (Ed25519 when made) and\n"
                             "FILE.rsa, FILE.ecdsa beside it, made when missing\n"
                             "(owner only); their fingerprints are logged",
     H::reach, text<&Options::ssh_host_key>, {},
     {{{R::needs, "ssh", 0, "--ssh-host-key needs --ssh"}}}},
    {"ssh-legacy", "", "also offer what older SSH clients need, after the\n"
                       "modern algorithms: SHA-1 key exchange and MACs, CBC\n"
                       "ciphers, ssh-rsa signatures",
     H::reach, on<&Options::ssh_legacy>, {}, {{{R::needs, "ssh", 0, "--ssh-legacy needs --ssh"}}}},
    {"nodes", "N", "callers at once on a listener, of every kind (default 4)", H::reach,
     count<&Options::nodes, 1000>},
    {"per-address", "N", "callers at once from one address, of every kind\n"
                         "(default 2; 0: no limit)",
     H::reach, set_per_address},
    {"telnet", "", "standard input is a telnet socket handed over by inetd\n"
                   "or a systemd socket unit (Accept=yes)",
     H::reach, no_value, M::telnet},
    {"door32", "FILE", "run as a door: the caller and the socket are named by\n"
                       "the DOOR32.SYS drop file",
     H::reach, text<&Options::door32>, M::door},
    {"drop-file", "FILE", "run as a door, FILE's format told by its name:\n",
     H::reach, text<&Options::drop_file>, M::door,
     {{{R::excludes, "door32", 0, "give --door32 or --drop-file, not both"}}}, 0, drop_format_names},
    {"bbsdev", "", "run as a door, the caller named by the BBSDEV.DRP drop\n"
                   "file the environment's BBSDEV_DRP names",
     H::reach, on<&Options::bbsdev>, M::door,
     {{{R::excludes, "door32 drop-file", 0, "give one of --door32, --drop-file and --bbsdev"}}}},
    {"stdio", "", "with a door: the caller is on standard input and output,\n"
                  "whatever the drop file says; an inherited socket is left\n"
                  "alone",
     H::reach, on<&Options::stdio>, {},
     {{{R::only_in, "", modes(M::door), kDoorOnly}, {R::excludes, "socket", 0,
                                                    "give --stdio or --socket, not both"}}}},
    {"socket", "FD", "with a door: the caller is on the inherited socket FD", H::reach,
     set_socket, {}, {{{R::only_in, "", modes(M::door), kDoorOnly}}}},
    {"local-console", "", "with a socket door: show the caller on this terminal and\n"
                          "take the sysop's keys (else it is never touched)",
     H::reach, on<&Options::local_console>, {}, {{{R::only_in, "", modes(M::door), kDoorOnly}}}},
    {"real-name", "", "with a door: the caller's real name, not the handle", H::reach,
     on<&Options::real_name>, {},
     {{{R::only_in, "", modes(M::door), "--real-name is for doors"}}}},
    {"idle-timeout", "S", "a caller who types nothing S seconds is sent away\n"
                          "(default 300; fractions allowed; 0: never)",
     H::reach, set_idle_timeout},
    {"time-limit", "M", "a caller's session ends after M minutes (default: the\n"
                        "drop file's minutes left for a door, else never)",
     H::reach, set_time_limit},

    {"users", "FILE", "callers log on with a name and password from FILE", H::logon,
     text<&Options::users_file>, {},
     {{{R::only_in, "", modes(M::listener, M::telnet, M::add_user, M::remove_user, M::add_key,
                              M::remove_key, M::check_settings, M::preview),
        "--users is for network callers and the sysop's commands on a board"}}}},
    {"new-users", "", "\"NEW\" at the name prompt lets a caller sign up", H::logon,
     on<&Options::new_users>, {}, {{{R::needs, "users", 0, "--new-users needs --users FILE"}}}},
    {"new-flags", "N", "the flags word of a new caller (default 2)", H::logon,
     flags_word<&Options::new_flags>},
    {"resume", "S", "a caller of the users file, or a browser's page, whose\n"
                    "line drops is waited for S seconds: calling again (the\n"
                    "page by itself), they go back to their node's screen\n"
                    "(default 0: the node ends at once)",
     H::logon, set_resume},

    {"add-user", "NAME", "with --users FILE [--flags N]: add a caller or set a\n"
                         "new password (asked twice; one line when not a terminal)",
     H::sysop, text<&Options::add_user>, M::add_user,
     {{{R::needs, "users", 0, kNeedUsers},
       {R::excludes, "MODULE", 0, "--add-user takes one NAME and no other words (quote a name with blanks)"}}}},
    {"remove-user", "NAME", "with --users FILE: remove a caller", H::sysop,
     text<&Options::remove_user>, M::remove_user,
     {{{R::needs, "users", 0, kNeedUsers},
       {R::excludes, "MODULE", 0, "--remove-user takes one NAME and no other words (quote a name with blanks)"}}}},
    {"add-key", "NAME FILE", "with --users FILE: the SSH public keys in FILE\n"
                             "(authorized_keys lines; - for standard input) let\n"
                             "NAME log on over SSH without a password",
     H::sysop, name_and_word<&Options::add_key>, M::add_key,
     {{{R::needs, "users", 0, kKeysNeedUsers},
       {R::excludes, "MODULE", 0, "--add-key takes NAME and FILE and no other words (quote a name with blanks)"}}}},
    {"remove-key", "NAME FINGERPRINT", "with --users FILE: NAME's SSH key of that\n"
                                       "fingerprint (SHA256:..., as ssh-keygen -l shows it)\n"
                                       "no longer lets them in",
     H::sysop, name_and_word<&Options::remove_key>, M::remove_key,
     {{{R::needs, "users", 0, kKeysNeedUsers},
       {R::excludes, "MODULE", 0,
        "--remove-key takes NAME and FINGERPRINT and no other words (quote a name with blanks)"}}}},
    {"check-settings", "DIR", "checks ZUL!KIT.INI, KELMO.ANS and DOORS.INI, one line\n"
                              "a problem", H::sysop,
     text<&Options::check_settings>, M::check_settings,
     {{{R::excludes, "MODULE", 0, "--check-settings takes one DIR and no other words"}}}},
    {"preview", "DIR", "with --out [--user NAME]: what a caller first sees on\n"
                       "the choice screen, NAME's tags shown (none by default)",
     H::sysop, text<&Options::preview>, M::preview,
     {{{R::needs, "out", 0, "--preview needs --out FILE.png or FILE.ans"},
       {R::excludes, "MODULE", 0, "--preview takes one DIR and no other words"}}}},
    {"check-door", "NAME", "with --settings DIR [--out FILE.png]: runs DOORS.INI's\n"
                           "door NAME for a scripted caller who hangs up after its\n"
                           "first screen; says what it got and did (exit 1: findings)",
     H::sysop, text<&Options::check_door>, M::check_door,
     {{{R::needs, "settings", 0, "--check-door needs the board's --settings DIR"},
       {R::excludes, "MODULE", 0, "--check-door takes one NAME and no other words"}}}},
    {"out", "FILE", "with --preview or --check-door: FILE.png a picture, FILE.ans\n"
                    "the bytes", H::sysop,
     set_out},
    {"spy", "N", "watch node N's caller on this terminal and type for them\n"
                 "(with the board's --settings, or --run-dir; --charset):\n"
                 "Ctrl-] leaves, Ctrl-K hangs the caller up, Ctrl-T shows\n"
                 "or hides the status line; needs 80x25, 80x26 to show\n"
                 "the status line always",
     H::sysop, set_node<&Options::spy>, M::spy,
     {{{R::excludes, "MODULE", kServing, "--spy watches a running node: give it no MODULE and no way in for callers"}}}},

    {"who", "", "one line per node: kind, caller, address, since, idle\n"
                "seconds and module (every board of --settings, or --run-dir)",
     H::sysop, no_value, M::who, {{{R::excludes, "MODULE", kServing,
        "--who looks at running nodes: give it no MODULE and no way in for callers"}}}},
    {"kick", "N", "tell node N's caller --message TEXT and hang them up\n"
                  "(the board of --settings or --run-dir)",
     H::sysop, set_node<&Options::kick>, M::kick,
     {{{R::excludes, "MODULE", kServing,
        "--kick ends a running node's call: give it no MODULE and no way in for callers"}}}},
    {"message", "TEXT", "with --kick: what the caller is told (default \"The\n"
                        "sysop has ended your call.\")",
     H::sysop, text<&Options::message>, {}, {{{R::needs, "kick", 0, "--message needs --kick N"}}}},

    {"run-dir", "DIR", "where each node offers its caller's screen to the sysop\n"
                       "(node-N.sock; default the board's own in\n"
                       "$XDG_RUNTIME_DIR/kelmo-UID, else /tmp/kelmo-UID, a\n"
                       "listener's its own; noted in the settings directory's\n"
                       ".kelmo-run/; the local terminal's caller only with it)",
     H::other, text<&Options::run_dir>},
    {"verbose", "", "the web library's own messages on standard error", H::other,
     on<&Options::verbose>},
    {"help", "", "this text", H::other, on<&Options::help>, {}, {}, 'h'},
};

// At most one mode of each group may be selected; the problem names the
// options that select them, from the table.
struct ModeGroup {
    ModeSet members;
    std::string_view lead;  // "give one of"
    std::string_view note;  // said after the options; empty: nothing
};
constexpr ModeGroup kModeGroups[] = {
    {modes(M::listener, M::telnet, M::door), "give at most one of",
     "; a listener's options go together"},
    {modes(M::add_user, M::remove_user, M::add_key, M::remove_key, M::check_settings, M::preview,
           M::check_door),
     "give one of", ""},
    {modes(M::spy, M::who, M::kick), "give one of", ""},
};

constexpr int kFirstId = 256;  // getopt's value of the first row

const OptionSpec *find_spec(std::string_view name)
{
    for (const OptionSpec &spec : kOptions)
        if (spec.name == name) return &spec;
    return nullptr;
}

// Which rows were given, by their place in the table.
using Given = std::array<bool, std::size(kOptions)>;

bool was_given(std::string_view name, const Given &given, const Options &o)
{
    if (name == "MODULE") return !o.modules.empty();
    const OptionSpec *spec = find_spec(name);
    return spec != nullptr && given[static_cast<size_t>(spec - kOptions)];
}

// Calls f for each blank-separated name in names.
template <class F>
bool any_name(std::string_view names, F f)
{
    while (!names.empty()) {
        size_t end = names.find(' ');
        if (f(names.substr(0, end))) return true;
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    }
    return false;
}

// A rule's problem, with the options of its modes when it has any.
std::string problem_of(const OptionRule &rule)
{
    std::string problem(rule.problem);
    if (rule.modes != 0) problem += " (" + options_selecting(rule.modes) + ")";
    return problem;
}

bool broken(const OptionRule &rule, const Given &given, const Options &o, ModeSet selected)
{
    auto is_given = [&](std::string_view name) { return was_given(name, given, o); };
    auto missing = [&](std::string_view name) { return !was_given(name, given, o); };
    switch (rule.kind) {
    case OptionRule::none: return false;
    case OptionRule::needs: return any_name(rule.names, missing);
    case OptionRule::excludes: return any_name(rule.names, is_given) || (selected & rule.modes) != 0;
    case OptionRule::only_in: return (rule.modes & mode_bit(o.mode)) == 0;
    }
    return false;
}

// The mode from the options given, or what is wrong with the combination.
Problem settle(const Given &given, Options &o)
{
    ModeSet selected = 0;
    for (size_t i = 0; i < std::size(kOptions); ++i)
        if (given[i] && kOptions[i].selects) selected |= mode_bit(*kOptions[i].selects);
    for (const ModeGroup &group : kModeGroups) {
        ModeSet in = selected & group.members;
        if (in & (in - 1))
            return std::string(group.lead) + " " + options_selecting(group.members, " and ", "/") +
                   std::string(group.note);
    }
    for (unsigned m = 0; m <= static_cast<unsigned>(Mode::local); ++m)
        if (selected & mode_bit(Mode(m))) {
            o.mode = Mode(m);
            break;
        }
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        if (!given[i]) continue;
        for (const OptionRule &rule : kOptions[i].rules)
            if (broken(rule, given, o, selected)) return problem_of(rule);
    }
    return std::nullopt;
}

std::vector<option> getopt_table()
{
    std::vector<option> table;
    for (const OptionSpec &spec : kOptions)
        table.push_back({spec.name.data(), spec.argument.empty() ? no_argument : required_argument,
                         nullptr, kFirstId + static_cast<int>(&spec - kOptions)});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

std::string short_letters()
{
    std::string letters = "+:";  // stop at the first module; ':' for a missing value
    for (const OptionSpec &spec : kOptions)
        if (spec.letter) letters += spec.letter;
    return letters;
}

// The row getopt_long answered with, or -1.
int row_of(int id)
{
    if (id >= kFirstId && id < kFirstId + static_cast<int>(std::size(kOptions))) return id - kFirstId;
    for (const OptionSpec &spec : kOptions)
        if (spec.letter != 0 && spec.letter == id) return static_cast<int>(&spec - kOptions);
    return -1;
}

}  // namespace

std::span<const OptionSpec> option_specs() { return kOptions; }

std::string options_selecting(ModeSet set, std::string_view last, std::string_view within)
{
    std::vector<std::string> words;
    std::vector<Mode> word_modes;
    for (const OptionSpec &spec : kOptions) {
        if (!spec.selects || !(set & mode_bit(*spec.selects))) continue;
        const std::string name = "--" + std::string(spec.name);
        const auto same = std::find(word_modes.begin(), word_modes.end(), *spec.selects);
        if (!within.empty() && same != word_modes.end()) {
            words[static_cast<size_t>(same - word_modes.begin())] += std::string(within) + name;
            continue;
        }
        words.push_back(name);
        word_modes.push_back(*spec.selects);
    }
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? std::string(last) : ", ") + words[i];
    return text;
}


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

Result<Options> parse_options(int argc, char **argv)
{
    static const std::vector<option> long_options = getopt_table();
    static const std::string letters = short_letters();
    if (argc <= 1) return Failed{"nothing to do: give --settings DIR --user NAME MODULE..., or a sysop's command"};
    Options o;
    Given given{};
    opterr = 0;
    optind = 1;
    for (;;) {
        int id = getopt_long(argc, argv, letters.c_str(), long_options.data(), nullptr);
        if (id == -1) break;
        if (id == ':') return Failed{std::string("option ") + argv[optind - 1] + " needs a value"};
        int row = row_of(id);
        if (row < 0) return Failed{std::string("unknown option ") + argv[optind - 1]};
        const OptionSpec &spec = kOptions[row];
        std::string value = optarg ? optarg : "";
        // "NAME FILE": the word after the value is the option's too.
        if (spec.argument.find(' ') != std::string_view::npos) {
            if (optind >= argc)
                return Failed{"option --" + std::string(spec.name) + " needs " + std::string(spec.argument)};
            value += '\n' + std::string(argv[optind++]);
        }
        if (auto hint = spec.set(o, value))
            return Failed{"bad --" + std::string(spec.name) + " value " + in_quotes(value) + ": " + *hint};
        given[static_cast<size_t>(row)] = true;
    }
    for (int i = optind; i < argc; ++i) o.modules.emplace_back(argv[i]);
    if (auto problem = settle(given, o)) return Failed{*problem};
    return o;
}

}  // namespace kelmo
