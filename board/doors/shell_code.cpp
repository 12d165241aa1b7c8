/*
 * Works out which placeholders of a door's command end up inside code that a shell parses, and
 * words a warning about them. The command is split with each placeholder replaced by its letter
 * between two mark bytes; the words are then walked past wrapper programs to a shell, script or
 * su, and the word holding its code is searched for marks. What cannot be followed that far gives
 * an empty answer, and so no warning. A separate check finds the first byte in a text that a shell
 * would not take literally.
 */
#include "board/doors/shell_code.h"

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "board/doors/door_command.h"

namespace kelmo {
namespace {

using Words = std::vector<std::string>;

const std::string_view kShells[] = {"sh",  "bash", "dash", "zsh",  "ksh",
                                    "ksh93", "mksh", "ash", "yash", "posh"};

// Programs that run the rest of their words as a command.
struct Wrapper {
    std::string_view name;
    std::string_view options_with_value;  // short options whose value is the next word
    size_t operands;                       // words before the command (timeout's duration)
};

const Wrapper kWrappers[] = {
    {"env", "uCS", 0},   {"nice", "n", 0},  {"nohup", "", 0},   {"setsid", "", 0},
    {"stdbuf", "ioe", 0}, {"timeout", "ks", 1}, {"busybox", "", 0},
};

// /bin/bash and bash both give bash, so programs are recognised with or without a path.
std::string_view base_name(std::string_view word)
{
    const size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

const Wrapper *wrapper(std::string_view word)
{
    for (const Wrapper &w : kWrappers)
        if (base_name(word) == w.name) return &w;
    return nullptr;
}

// Programs that hand an option's value to a shell: script -c CODE (often
// used to give a door a terminal), su -c CODE.
const std::string_view kCodeOptions[] = {"script", "su"};

bool takes_code_option(std::string_view word)
{
    for (std::string_view program : kCodeOptions)
        if (base_name(word) == program) return true;
    return false;
}

// The index of the word holding the code of script or su at words[at]:
// -c CODE, -qc CODE, --command CODE, --command=CODE.
std::optional<size_t> option_code_word(const std::vector<std::string> &words, size_t at)
{
    // Words that are no options are passed over, so the user's name in su games -c CODE does not
    // end the search.
    for (++at; at < words.size(); ++at) {
        const std::string &word = words[at];
        if (word == "--") break;
        // Option and code share this word; since it is only searched for marks, the option's text
        // in front does not matter.
        if (word.starts_with("--command=")) return at;
        const bool short_c = word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.back() == 'c';
        if ((short_c || word == "--command") && at + 1 < words.size()) return at + 1;
    }
    return std::nullopt;
}

bool is_shell(std::string_view word)
{
    for (std::string_view shell : kShells)
        if (base_name(word) == shell) return true;
    return false;
}

// Where the command a wrapper at words[at] runs starts.
size_t after_wrapper(const Words &words, size_t at, const Wrapper &w)
{
    ++at;
    while (at < words.size()) {
        const std::string &word = words[at];
        if (word == "--") {
            ++at;
            break;
        }
        if (word.size() > 1 && word[0] == '-') {
            // Only a bare two-byte option takes its value from the next word: nice -n 5 moves on
            // by two, nice -n5 by one.
            at += word.size() == 2 && w.options_with_value.find(word[1]) != std::string_view::npos ? 2 : 1;
        } else if (w.name == "env" && word.find('=') != std::string::npos) {
            ++at;
        } else {
            break;
        }
    }
    // For timeout -k 5 10 sh, -k and its value bring at to 3, and the one operand, 10, brings it
    // to 4, the shell. The result can lie past the last word, so the caller has to check it.
    return at + w.operands;
}

// The index of the code word of a shell at words[at] run with -c, or none.
std::optional<size_t> code_word(const Words &words, size_t at)
{
    // The code is the first word after all the options, not simply the one after -c, so -c is only
    // noted here and the scan goes on.
    bool command = false;
    for (++at; at < words.size();) {
        const std::string &word = words[at];
        if (word == "--" || word == "-") {
            ++at;
            break;
        }
        if (word.starts_with("--")) {
            at += word == "--rcfile" || word == "--init-file" ? 2 : 1;
            continue;
        }
        if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) break;
        // Each o or O takes a word of its own after the cluster. In bash -o pipefail -c CODE, -o
        // moves at from 1 to 3, -c to 4, and CODE at 4 ends the loop.
        size_t values = 0;
        for (char letter : std::string_view(word).substr(1)) {
            if (letter == 'c' && word[0] == '-') command = true;
            if (letter == 'o' || letter == 'O') ++values;
        }
        at += 1 + values;
    }
    if (!command || at >= words.size()) return std::nullopt;
    return at;
}

// Stands on both sides of a placeholder's letter, so that an ordinary u in the code is not
// mistaken for %u.
constexpr char kMark = '\x01';

}  // namespace

std::string placeholders_in_shell_code(std::string_view command)
{
    auto mark = [](char letter) { return std::string{kMark, letter, kMark}; };
    const DoorPlaceholders marks{mark('f'), mark('d'), mark('n'), mark('u'), mark('r'), mark('t')};
    // Marking before the split shows which word each placeholder lands in. In sh -c 'door %u' the
    // mark is in word 2, the code; in sh -c 'door "$1"' sh %u it is in word 4, an argument, and is
    // not reported.
    const DoorWords split = split_door_command(command, marks);
    const Words *words = std::get_if<Words>(&split);
    if (words == nullptr) return "";
    size_t at = 0;
    // Wrappers may be nested, as in nohup setsid sh. The loop ends because after_wrapper moves at
    // least one word on; an unknown program stops the search.
    while (at < words->size() && !is_shell((*words)[at]) && !takes_code_option((*words)[at])) {
        const Wrapper *w = wrapper((*words)[at]);
        if (w == nullptr) return "";
        at = after_wrapper(*words, at, *w);
    }
    if (at >= words->size()) return "";
    const auto code = is_shell((*words)[at]) ? code_word(*words, at) : option_code_word(*words, at);
    if (!code) return "";
    std::string letters;
    const std::string &word = (*words)[*code];
    for (size_t i = 0; i + 2 < word.size(); ++i)
        if (word[i] == kMark && word[i + 2] == kMark) {
            if (letters.find(word[i + 1]) == std::string::npos) letters += word[i + 1];
            // With the loop's own step this passes the closing mark, so it cannot be taken for the
            // opening mark of another placeholder.
            i += 2;
        }
    return letters;
}

char shell_special_byte(std::string_view text)
{
    constexpr std::string_view special = ";&|<>()$`\\\"'*?[]#~{}!";
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
    // count as control bytes. O'Neil gives the apostrophe, José gives 0.
    for (char c : text)
        if (special.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return c;
    return 0;
}

std::string shell_code_warning(std::string_view name, std::string_view command)
{
    const std::string letters = placeholders_in_shell_code(command);
    if (letters.empty()) return "";
    std::string which;
    for (char letter : letters) which += std::string(which.empty() ? "" : " ") + "%" + letter;
    // %u and %r get the extra clause about names; for letters "fu" the list reads "%f %u" and the
    // clause is added.
    const bool names = letters.find_first_of("ur") != std::string::npos;
    return std::string(name) + ".command: " + which + " inside the code a shell runs (-c): " +
           (names ? "a caller's name there would be run as commands (the board refuses such names "
                    "for this door); "
                  : "") +
           "give it to the shell as an argument instead, as in sh -c 'door --user \"$1\"' sh %u";
}

}  // namespace kelmo
