#include "board/doors/door_spec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/doors/door_command.h"
#include "board/doors/setid_program.h"
#include "board/doors/shell_code.h"
#include "board/drop_files/drop_file.h"
#include "board/file_names.h"
#include "board/ini_store.h"
#include "board/ini_store/format.h"
#include "board/quoted.h"

namespace kelmo {
namespace fs = std::filesystem;
namespace {

using ini_detail::ascii_lower;
using ini_detail::trim_blanks;

// drop=none: the door gets no drop file.
constexpr std::string_view kNoDropFile = "none";

// Forms of a format for doors that read less of it: names_socket off.
struct DropVariant {
    const char *word;
    const DropFormat *format;
};

const DropVariant kDropVariants[] = {
    // A socket door's DOOR.SYS says plain COM1:, for readers that take
    // only COMn: on line 1.
    {"door.sys-com1", &kDoorSys},
};

// A value's own text: after the keys with fixed values, a ';' that follows
// a blank starts a comment.
std::string without_comment(const std::string &value)
{
    size_t cut = value.size();
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && ini_detail::is_blank(value[i - 1])) {
            cut = i;
            break;
        }
    return std::string(trim_blanks(std::string_view(value).substr(0, cut)));
}

Problem set_command(DoorSpec &door, const std::string &value, const std::string &)
{
    door.command = std::string(trim_blanks(value));
    if (door.command.empty()) return "is empty";
    return std::nullopt;
}

Problem set_drop(DoorSpec &door, const std::string &value, const std::string &)
{
    const std::string want = ascii_lower(without_comment(value));
    std::string words;
    for (const DropFormat *format : drop_formats()) {
        if (want == format->door_word || want == ascii_lower(format->door_file)) {
            door.drop = format;
            door.drop_file = format->door_file;
            door.names_socket = true;
            return std::nullopt;
        }
        words += std::string(format->door_word) + ", ";
    }
    for (const DropVariant &v : kDropVariants) {
        if (want == v.word) {
            door.drop = v.format;
            door.drop_file = v.format->door_file;
            door.names_socket = false;
            return std::nullopt;
        }
        words += std::string(v.word) + ", ";
    }
    if (want == kNoDropFile) {
        door.drop = nullptr;
        door.drop_file.clear();
        return std::nullopt;
    }
    return "is no drop file; " + words.substr(0, words.size() - 2) + " or " + std::string(kNoDropFile);
}

Problem set_io(DoorSpec &door, const std::string &value, const std::string &)
{
    const std::string want = ascii_lower(without_comment(value));
    if (want == "pty") door.io = DoorIo::pty;
    else if (want == "socket") door.io = DoorIo::socket;
    else return "is neither pty nor socket";
    return std::nullopt;
}

Problem set_charset(DoorSpec &door, const std::string &value, const std::string &)
{
    const std::string want = ascii_lower(without_comment(value));
    if (want == "cp437") door.charset = Charset::cp437;
    else if (want == "utf8") door.charset = Charset::utf8;
    else return "is neither cp437 nor utf8";
    return std::nullopt;
}

// A whole number from 1 to 99999, digits only.
std::optional<long> count_of(const std::string &value)
{
    const std::string text = without_comment(value);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long n = std::stol(text);
    return n >= 1 ? std::optional<long>(n) : std::nullopt;
}

// Minutes, fractions allowed: more than 0, at most 99999.
std::optional<double> minutes_of(const std::string &value)
{
    const std::string text = without_comment(value);
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char *end = nullptr;
    const double m = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(m > 0) || m > 99999) return std::nullopt;
    return m;
}

Problem set_minutes(DoorSpec &door, const std::string &value, const std::string &)
{
    door.minutes = minutes_of(value);
    return door.minutes ? Problem() : Problem("is no number of minutes above 0 (such as 15 or 0.5)");
}

Problem set_nodes(DoorSpec &door, const std::string &value, const std::string &)
{
    door.nodes = count_of(value);
    return door.nodes ? Problem() : Problem("is no whole number of callers from 1 to 99999");
}

Problem set_dir(DoorSpec &door, const std::string &value, const std::string &settings_dir)
{
    const std::string dir = without_comment(value);
    if (dir.empty()) return "is empty";
    door.dir = fs::path(dir).is_absolute() ? dir : (fs::path(settings_dir) / dir).lexically_normal().string();
    return std::nullopt;
}

Problem set_connect(DoorSpec &door, const std::string &value, const std::string &)
{
    auto server = parse_door_server(without_comment(value));
    if (!server) return server.problem();
    // The handshake's settings may come first in the file.
    if (door.server) {
        server->client_user = door.server->client_user;
        server->server_user = door.server->server_user;
        server->terminal = door.server->terminal;
        server->server_user_first = door.server->server_user_first;
        server->secret = door.server->secret;
    }
    door.server = std::move(*server);
    return std::nullopt;
}

// The settings of a server door; held until NAME.connect says which.
DoorServer &server_of(DoorSpec &door)
{
    if (!door.server) door.server.emplace();
    return *door.server;
}

Problem set_client_user(DoorSpec &door, const std::string &value, const std::string &)
{
    server_of(door).client_user = without_comment(value);
    return std::nullopt;
}

Problem set_server_user(DoorSpec &door, const std::string &value, const std::string &)
{
    server_of(door).server_user = without_comment(value);
    return std::nullopt;
}

Problem set_terminal(DoorSpec &door, const std::string &value, const std::string &)
{
    server_of(door).terminal = without_comment(value);
    return std::nullopt;
}

Problem set_user_order(DoorSpec &door, const std::string &value, const std::string &)
{
    const std::string want = ascii_lower(without_comment(value));
    if (want != "client,server" && want != "server,client") return "is neither client,server nor server,client";
    server_of(door).server_user_first = want == "server,client";
    return std::nullopt;
}

Problem set_secret(DoorSpec &door, const std::string &value, const std::string &settings_dir)
{
    const std::string file = without_comment(value);
    if (file.empty()) return "is empty";
    server_of(door).secret = fs::path(file).is_absolute() ? file : (fs::path(settings_dir) / file).lexically_normal().string();
    return std::nullopt;
}

struct DoorKey {
    const char *key;
    Problem (*set)(DoorSpec &door, const std::string &value, const std::string &settings_dir);
};

const DoorKey kDoorKeys[] = {
    {"command", set_command}, {"drop", set_drop},       {"io", set_io},   {"charset", set_charset},
    {"minutes", set_minutes}, {"nodes", set_nodes},     {"dir", set_dir},
    {"client_user", set_client_user}, {"server_user", set_server_user}, {"terminal", set_terminal},
    {"user_order", set_user_order},   {"secret", set_secret},           {"connect", set_connect},
};

const DoorKey *door_key(std::string_view key)
{
    for (const DoorKey &k : kDoorKeys)
        if (ascii_lower(key) == k.key) return &k;
    return nullptr;
}

// Door names: letters, digits, '-' and '_'.
bool door_name_ok(std::string_view name)
{
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

std::string doors_path(const std::string &settings_dir) { return (fs::path(settings_dir) / kDoorsFile).string(); }

Problem executable(const fs::path &file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return in_quotes(file.string()) + " is not there";
    if (!S_ISREG(st.st_mode)) return in_quotes(file.string()) + " is not a plain file";
    if (::access(file.c_str(), X_OK) != 0) return in_quotes(file.string()) + " is not executable";
    return std::nullopt;
}

}  // namespace

std::string door_search_path()
{
    const char *path = std::getenv("PATH");
    return path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
}

Result<std::string> door_program(const std::string &word, const std::string &settings_dir,
                                 const std::string &path_list)
{
    if (word.empty()) return Failed{"the command names no program"};
    if (word.find('/') != std::string::npos) {
        const fs::path file = fs::path(word).is_absolute() ? fs::path(word) : fs::path(settings_dir) / word;
        if (auto problem = executable(file)) return Failed{*problem};
        return file.lexically_normal().string();
    }
    std::vector<fs::path> dirs = {private_lib_directory() / "doors"};
    std::stringstream list(path_list);
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) dirs.emplace_back(dir);
    for (const fs::path &dir : dirs) {
        const fs::path file = dir / word;
        if (!executable(file)) return file.string();
        std::error_code ec;
        if (fs::exists(file, ec)) return Failed{*executable(file)};
    }
    return Failed{"no program " + in_quotes(word) + " in the board's doors directory or PATH"};
}

bool door_is_set(const std::string &settings_dir, std::string_view name)
{
    const std::string trimmed(trim_blanks(name));
    try {
        const std::string path = doors_path(settings_dir);
        return door_name_ok(trimmed) && (ini_find(path, trimmed + ".command").has_value() ||
                                         ini_find(path, trimmed + ".connect").has_value());
    } catch (const IniError &) {
        return false;
    }
}

Result<DoorSpec> read_door(const std::string &settings_dir, std::string_view name)
{
    const std::string trimmed(trim_blanks(name));
    if (!door_name_ok(trimmed))
        return Failed{"no door is named " + in_quotes(std::string(name)) +
                      " (door names are letters, digits, - and _)"};
    const std::string path = doors_path(settings_dir);
    DoorSpec door;
    door.name = trimmed;
    door.drop = &kDoor32Sys;
    door.drop_file = kDoor32Sys.door_file;
    bool connect = false;
    try {
        for (const DoorKey &k : kDoorKeys) {
            const std::string key = trimmed + "." + k.key;
            auto entry = ini_find(path, key);
            if (!entry) continue;
            connect = connect || k.set == set_connect;
            if (auto problem = k.set(door, entry->value, settings_dir))
                return Failed{key + "=" + in_quotes(entry->value) + " " + *problem};
        }
    } catch (const IniError &e) {
        return Failed{e.what()};
    }
    if (connect && !door.command.empty())
        return Failed{trimmed + ".command and " + trimmed + ".connect in " + path + ": a door is one or the other"};
    if (!connect && door.server)
        return Failed{"no " + trimmed + ".connect in " + path + " for its server settings"};
    if (!connect && door.command.empty()) return Failed{"no " + trimmed + ".command in " + path};
    return door;
}

namespace {

// The program a run would start, with stand-in values for the placeholders.
Result<std::string> command_program(const DoorSpec &door, const std::string &settings_dir)
{
    const DoorPlaceholders sample{"/tmp/DOOR32.SYS", "/tmp", "1", "Sysop", "Sysop", "60"};
    DoorWords words = split_door_command(door.command, sample);
    if (auto *problem = std::get_if<std::string>(&words)) return Failed{"the command " + *problem};
    auto program = door_program(std::get<std::vector<std::string>>(words).front(), settings_dir,
                                door_search_path());
    if (!program) return Failed{"the command's program: " + program.problem()};
    return *program;
}

// A server door's secret and templates, as a run would take them.
Problem server_problem(const DoorServer &server)
{
    ServerValues values{"Sysop", "1", "", !server.secret.empty()};
    if (!server.secret.empty()) {
        auto secret = read_door_secret(server.secret);
        if (!secret) return ".secret: " + secret.problem();
    }
    const std::pair<const char *, const std::string *> templates[] = {
        {".client_user", &server.client_user}, {".server_user", &server.server_user}, {".terminal", &server.terminal}};
    for (const auto &[key, text] : templates)
        if (auto filled = fill_server_template(*text, values); !filled) return key + (": " + filled.problem());
    return std::nullopt;
}

void check_door(const std::string &settings_dir, const std::string &name,
                std::vector<std::string> &out)
{
    auto door = read_door(settings_dir, name);
    if (!door) {
        out.push_back(std::string(kDoorsFile) + ": " + door.problem());
        return;
    }
    if (door->server) {
        if (auto problem = server_problem(*door->server))
            out.push_back(std::string(kDoorsFile) + ": " + name + *problem);
        return;
    }
    if (auto program = command_program(*door, settings_dir); !program)
        out.push_back(std::string(kDoorsFile) + ": " + name + ".command: " + program.problem());
    if (const std::string warning = shell_code_warning(name, door->command); !warning.empty())
        out.push_back(std::string(kDoorsFile) + ": " + warning);
    std::error_code ec;
    if (!door->dir.empty() && !fs::is_directory(door->dir, ec))
        out.push_back(std::string(kDoorsFile) + ": " + name + ".dir: " + in_quotes(door->dir) +
                      " is no directory");
}

// Each line's key, in order.
std::vector<std::string> file_keys(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> keys;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (keys.empty() && line.rfind(ini_detail::kBom, 0) == 0) line.erase(0, ini_detail::kBom.size());
        const size_t eq = ini_detail::key_end(line);
        if (eq != std::string::npos) keys.emplace_back(trim_blanks(std::string_view(line).substr(0, eq)));
    }
    return keys;
}

// The doors DOORS.INI names, lower case, first seen first; keys that are
// no door setting said in problems.
std::vector<std::string> door_names(const std::string &path, std::vector<std::string> &problems)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::exists(path, ec)) return names;
    for (const std::string &key : file_keys(path)) {
        const size_t dot = key.rfind('.');
        const std::string name = dot == std::string::npos ? "" : key.substr(0, dot);
        if (dot == std::string::npos || door_key(key.substr(dot + 1)) == nullptr) {
            problems.push_back(std::string(kDoorsFile) + ": " + in_quotes(key) +
                               " is no door setting; they are NAME.command, .drop, .io, .charset, "
                               ".minutes, .nodes and .dir, or NAME.connect and its .secret, "
                               ".client_user, .server_user, .terminal and .user_order");
            continue;
        }
        if (std::find(names.begin(), names.end(), ascii_lower(name)) == names.end())
            names.push_back(ascii_lower(name));
    }
    return names;
}

}  // namespace

std::vector<std::string> check_doors(const std::string &settings_dir)
{
    std::vector<std::string> out;
    for (const std::string &name : door_names(doors_path(settings_dir), out)) check_door(settings_dir, name, out);
    return out;
}

std::vector<std::string> door_notes(const std::string &settings_dir)
{
    std::vector<std::string> notes, ignored;
    for (const std::string &name : door_names(doors_path(settings_dir), ignored)) {
        auto door = read_door(settings_dir, name);
        if (auto note = door ? door_note(settings_dir, *door) : std::nullopt)
            notes.push_back(std::string(kDoorsFile) + ": " + *note);
    }
    return notes;
}

Problem door_note(const std::string &settings_dir, const DoorSpec &door)
{
    if (door.server) return std::nullopt;
    auto program = command_program(door, settings_dir);
    if (!program) return std::nullopt;
    if (auto note = setid_program_note(*program)) return door.name + ".command: " + *note;
    return std::nullopt;
}

}  // namespace kelmo
