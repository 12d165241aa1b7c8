// DORINFOn.DEF: the caller's first and last name, no handle; the n of the
// file's name is the node (1 to 9, then A to Z for 10 to 35).
#include <charconv>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "board/drop_files/drop_file.h"
#include "board/drop_files/drop_text.h"

namespace kelmo {
namespace {

constexpr int kLines = 12;

// The node a file name carries, or nothing when it is no DORINFOn.DEF.
std::optional<int> node_of(std::string_view file_name)
{
    if (file_name.size() != 12 || !same_nocase(file_name.substr(0, 7), "DORINFO") ||
        !same_nocase(file_name.substr(8), ".DEF"))
        return std::nullopt;
    const char n = file_name[7];
    if (n >= '1' && n <= '9') return n - '0';
    if (n >= 'A' && n <= 'Z') return n - 'A' + 10;
    if (n >= 'a' && n <= 'z') return n - 'a' + 10;
    return std::nullopt;
}

// Line 4: COMn, or the port's number alone as some BBSes write it.
int port(const DropText &file)
{
    const std::string_view text = file.line(4);
    int n = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc{} && end == text.data() + text.size() && n >= 0 && n <= 255) return n;
    return file.com_port(4);
}

DropFile parse(const DropText &file)
{
    DropFile d;
    d.bbs_name = file.line(1);
    d.comm_type = port(file) == 0 ? 0 : 2;
    std::string name(file.line(7));
    if (!name.empty() && !file.line(8).empty()) name += ' ';
    d.real_name = {name + std::string(file.line(8)), 7};
    d.emulation = static_cast<int>(file.number(10, "graphics mode", 0, 255));
    d.minutes_left = file.number(12, "minutes left", 0, INT32_MAX);
    d.node = node_of(std::filesystem::path(file.file()).filename().string());
    return d;
}

DropRead read(std::string_view text, const std::string &name)
{
    return drop_parse(text, name, kLines, parse);
}

// First and last name split at the last blank, when that blank stands
// alone (so the name reads back as written).
std::pair<std::string, std::string> split_name(const std::string &name)
{
    const auto blank = name.rfind(' ');
    if (blank == std::string::npos || blank == 0 || name[blank - 1] == ' ') return {name, ""};
    return {name.substr(0, blank), name.substr(blank + 1)};
}

// A rate even for a local caller: door kits read 0 as "no caller".
std::string write(const DropFile &d)
{
    const auto [first, last] = split_name(d.real_name.text);
    return drop_lines({d.bbs_name, "SYSOP", "", d.comm_type == 0 ? "COM0" : "COM1",
                       "38400 BAUD,N,8,1", "0", first, last,
                       "", std::to_string(d.emulation), "0", std::to_string(d.minutes_left),
                       "-1"});
}

bool named(std::string_view file_name) { return node_of(file_name).has_value(); }

constexpr const char *kMeanings[] = {
    "BBS name", "sysop's first name", "sysop's last name", "port: COM0 local, COMn a caller",
    "rate and framing", "network", "caller's first name", "caller's last name", "location",
    "graphics: 0 ASCII, 1 ANSI, 2 Avatar", "security level", "minutes left", "FOSSIL (-1: none)",
};

}  // namespace

const DropFormat kDorinfoDef{"DORINFOn.DEF", "dorinfo1.def", "DORINFO1.DEF", named, read, write, kMeanings};

}  // namespace kelmo
