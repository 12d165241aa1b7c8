// The command line of bbs-host.
#pragma once

#include <cstdint>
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
    int node = 1;
    std::string log_file;
    std::string capture_file;
    std::string charset = "auto";  // cp437, utf8 or auto
    bool help = false;
    std::vector<std::string> modules;
};

// The parsed options, or a one-line message naming the problem.
std::variant<Options, std::string> parse_options(int argc, char **argv);

// Decimal or 0x-hexadecimal, 0 to 0xFFFFFFFF; false for anything else.
bool parse_flags(const std::string &text, uint32_t &flags);

const char *usage_text();

}  // namespace kelmo
