/*
 * Finds out whether starting a door's program leads to a setuid or setgid file, and words the note
 * about it. The program itself is checked first; if it has no such rights, its text is read as a
 * script, split into words with their variables expanded, and the absolute paths among them go
 * through the same check until one matches. The finding travels as a short text such as "setgid
 * games", which the remedy takes apart again. A script started by the script is not read in turn.
 */
#include "board/doors/setid_program.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "board/quoted.h"

namespace kelmo {
namespace {

// The most that is read of a script; a path further in is not seen.
constexpr size_t kLongestScript = 64 * 1024;

// "setgid games", "setuid root", or nothing for a program without either.
std::optional<std::string> setid_kind(const std::string &path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a setgid game is judged by the game's own mode. A
    // missing file or a directory counts as having no rights.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if ((st.st_mode & S_ISUID) != 0 && (st.st_mode & 0111) != 0) {
        const passwd *user = getpwuid(st.st_uid);
        return "setuid " + (user != nullptr ? std::string(user->pw_name) : std::to_string(st.st_uid));
    }
    // The group's execute bit must be set too: setgid without it does not make a program run with
    // the group's rights.
    if ((st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IXGRP) != 0) {
        const group *g = getgrgid(st.st_gid);
        return "setgid " + (g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid));
    }
    return std::nullopt;
}

bool name_byte(char c, bool first)
{
    return c == '_' || std::isalpha(static_cast<unsigned char>(c)) ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// word with $NAME and ${NAME} replaced; nothing when it names a variable
// the script did not set.
std::optional<std::string> expanded(const std::string &word, const std::map<std::string, std::string> &vars)
{
    std::string out;
    for (size_t i = 0; i < word.size();) {
        if (word[i] != '$') {
            out += word[i++];
            continue;
        }
        // With DIR=/opt/g, ${DIR}/run has from at 2 and end at 5; i goes on at 6, past the brace,
        // and the result is /opt/g/run.
        const bool braced = i + 1 < word.size() && word[i + 1] == '{';
        size_t from = i + (braced ? 2 : 1), end = from;
        while (end < word.size() && name_byte(word[end], end == from)) ++end;
        const auto var = vars.find(word.substr(from, end - from));
        // $1 or a lone $ gives an empty name, which vars cannot hold, so such a word is dropped as
        // unknown.
        if (var == vars.end() || (braced && (end >= word.size() || word[end] != '}'))) return std::nullopt;
        out += var->second;
        i = end + (braced ? 1 : 0);
    }
    return out;
}

// The absolute paths a shell script's words give, in order, after its plain
// NAME=value settings.
std::vector<std::string> paths_in_script(const std::string &text)
{
    std::map<std::string, std::string> vars;
    std::vector<std::string> paths;
    std::string word;
    auto end_word = [&] {
        const size_t eq = word.find('=');
        // A word like --dir=/x does not begin with a name byte, so it sets nothing; tried as a
        // path, it fails for its leading dash.
        if (eq != std::string::npos && eq > 0 && name_byte(word[0], true)) {
            if (auto value = expanded(word.substr(eq + 1), vars)) vars[word.substr(0, eq)] = *value;
        } else if (auto path = expanded(word, vars); path && path->starts_with("/")) {
            paths.push_back(*path);
        }
        word.clear();
    };
    bool comment = false;
    for (char c : text) {
        if (c == '\n') comment = false;
        if (comment) continue;
        if (c == '#' && word.empty()) comment = true;
        else if (c == '"' || c == '\'') continue;
        else if (std::string_view(" \t\n;|&()<>`").find(c) != std::string_view::npos) end_word();
        else word += c;
    }
    // The last word has no separator behind it when the text ends without a newline.
    end_word();
    return paths;
}

std::string script_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(kLongestScript, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // The #! line is cut off, so the interpreter it names is not taken for a path the script
    // starts. An unreadable file gives no bytes and so ends up as empty text too.
    return text.starts_with("#!") ? text.substr(text.find('\n') == std::string::npos ? text.size()
                                                                                      : text.find('\n'))
                                  : "";
}

std::string remedy(const std::string &kind)
{
    const bool group = kind.starts_with("setgid");
    // Relies on the form setid_kind returns, one space between kind and name: "setgid games" gives
    // "games".
    const std::string who = kind.substr(kind.find(' ') + 1);
    return ": under the packaged kelmo.service (NoNewPrivileges=yes, ProtectSystem=strict) it runs "
           "without " + (group ? "group " + who : "user " + who + "'s rights") +
           " and cannot write its files; see \"Setgid doors under systemd\" in the README for a drop-in (" +
           (group ? "SupplementaryGroups=" + who + ", " : "") + "ReadWritePaths=)";
}

}  // namespace

Problem setid_program_note(const std::string &program)
{
    if (auto kind = setid_kind(program)) return "its program " + in_quotes(program) + " is " + *kind + remedy(*kind);
    for (const std::string &path : paths_in_script(script_text(program)))
        if (auto kind = setid_kind(path))
            return "its program " + in_quotes(program) + " starts " + in_quotes(path) + ", " + *kind +
                   remedy(*kind);
    return std::nullopt;
}

}  // namespace kelmo
