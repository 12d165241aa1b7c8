#include "board/options.h"

#include <string>

namespace kelmo {
namespace {

struct SectionText {
    std::string_view heading;     // in the manual
    std::string_view help_title;  // in --help; empty: none
};
constexpr SectionText kSections[] = {
    {"The caller and the board", ""},
    {"How the caller is reached",
     "How the caller is reached (default: this terminal, or standard input\nand output):"},
    {"Log-on for network callers", "Log-on for network callers:"},
    {"The sysop's commands", "The sysop's commands (instead of serving callers):"},
    {"Other options", ""},
};

// Calls f with each line of a row's help text.
template <class F>
void each_line(std::string_view help, F f)
{
    for (;;) {
        size_t end = help.find('\n');
        f(help.substr(0, end));
        if (end == std::string_view::npos) return;
        help.remove_prefix(end + 1);
    }
}

std::string head_of(const OptionSpec &spec)
{
    std::string head = "--" + std::string(spec.name);
    if (!spec.argument.empty()) head += " " + std::string(spec.argument);
    return head;
}

// A row's help, with the list its row takes from another table.
std::string help_of(const OptionSpec &spec)
{
    std::string help(spec.help);
    if (spec.more_help != nullptr) help += spec.more_help();
    return help;
}

}  // namespace

std::string_view section_heading(HelpSection section)
{
    return kSections[static_cast<size_t>(section)].heading;
}

std::string usage_text()
{
    constexpr size_t kColumn = 19;  // where help text starts
    std::string text = "usage: bbs-host [options] MODULE...\n"
                       "Runs the named plug-in modules one after another for one caller.\n";
    for (size_t s = 0; s < std::size(kSections); ++s) {
        text += "\n";
        if (!kSections[s].help_title.empty()) text += std::string(kSections[s].help_title) + "\n";
        for (const OptionSpec &spec : option_specs()) {
            if (static_cast<size_t>(spec.section) != s) continue;
            std::string head = "  " + head_of(spec);
            if (head.size() + 2 > kColumn) head += "\n" + std::string(kColumn, ' ');
            else head.resize(kColumn, ' ');
            text += head;
            bool first = true;
            each_line(help_of(spec), [&](std::string_view line) {
                if (!first) text += std::string(kColumn, ' ');
                text += std::string(line) + "\n";
                first = false;
            });
        }
    }
    return text;
}

std::string options_markdown()
{
    std::string text;
    for (size_t s = 0; s < std::size(kSections); ++s) {
        text += "## " + std::string(kSections[s].heading) + "\n\n";
        for (const OptionSpec &spec : option_specs()) {
            if (static_cast<size_t>(spec.section) != s) continue;
            text += "`" + head_of(spec) + "`";
            if (spec.letter) text += ", `-" + std::string(1, spec.letter) + "`";
            text += "\n:   ";
            bool first = true;
            each_line(help_of(spec), [&](std::string_view line) {
                if (!first) text += ' ';
                text += line;
                first = false;
            });
            text += "\n\n";
        }
    }
    return text;
}

}  // namespace kelmo
