// CHAIN.TXT: the caller's alias and real name, seconds left; no node line.
#include <charconv>
#include <climits>
#include <cstdint>

#include "board/drop_files/drop_file.h"
#include "board/drop_files/drop_text.h"

namespace kelmo {
namespace {

constexpr int kLines = 22;  // up to the system's name

bool flag(const DropText &file, int n, const char *what)
{
    const std::string_view text = file.line(n);
    if (text != "0" && text != "1")
        file.refuse(n, std::string("the ") + what + " flag " + drop_quoted(text) +
                           " is not 0 or 1");
    return text == "1";
}

// Seconds, some BBSes with a fraction: whole minutes left.
long minutes_left(const DropText &file)
{
    const std::string_view text = file.line(16);
    const std::string_view whole = text.substr(0, text.find('.'));
    const std::string_view fraction =
        whole.size() < text.size() ? text.substr(whole.size() + 1) : std::string_view{};
    long long seconds = -1;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    // The number must fill the whole part, so an empty text or "12a" is refused. The fraction is
    // only checked for digits and then dropped: "1234.56" gives 1234 seconds.
    if (ec != std::errc{} || end != whole.data() + whole.size() || seconds < 0 ||
        seconds > INT32_MAX || fraction.find_first_not_of("0123456789") != std::string_view::npos)
        file.refuse(16, "the seconds left " + drop_quoted(text) + " is not a number from 0 to " +
                            std::to_string(INT32_MAX));
    // Division rounds down: 1234 seconds are 20 minutes, and 59 are none.
    return static_cast<long>(seconds / 60);
}

DropFile parse(const DropText &file)
{
    DropFile d;
    d.handle_name = file.name_at(2);
    d.real_name = file.name_at(3);
    d.emulation = flag(file, 14, "ANSI") ? 1 : 0;
    // The file names no descriptor, so only the kind of connection is set and the handle keeps its
    // default.
    d.comm_type = flag(file, 15, "remote") ? 2 : 0;
    d.minutes_left = minutes_left(file);
    d.bbs_name = file.line(22);
    return d;
}

DropRead read(std::string_view text, const std::string &name)
{
    return drop_parse(text, name, kLines, parse);
}

// Line 20 is a rate even for a local caller: door kits read "KB" there
// only as the file's last bytes, and a rate of 0 as "no caller".
std::string write(const DropFile &d)
{
    const bool remote = d.comm_type != 0;
    // Values must stay in step with kMeanings, as position alone gives them meaning. Minutes go
    // out as seconds, 20 as 1200, which read() turns back into 20. Emulation shrinks to a flag
    // here, so 2 or 3 reads back as 1.
    return drop_lines({"1", d.handle_name.text, d.real_name.text, "", "21", "M", "0",
                       "01/01/00", "80", "25", "10", "0", "0", d.emulation != 0 ? "1" : "0",
                       remote ? "1" : "0", std::to_string(d.minutes_left * 60), "", "", "",
                       "38400", remote ? "1" : "0", d.bbs_name, "Sysop", "0", "0", "0", "0",
                       "0", "0", "8N1", "38400"});
}

// The whole file name must match, in any case.
bool named(std::string_view file_name) { return same_nocase(file_name, "CHAIN.TXT"); }

constexpr const char *kMeanings[] = {
    "user number", "alias", "real name", "callsign", "age", "gender", "gold", "last call date",
    "screen width", "screen lines", "security level", "co-sysop (1/0)", "sysop (1/0)", "ANSI (1/0)",
    "remote (1/0)", "seconds left", "gfiles directory", "data directory", "log name",
    "rate (KB or 0: local)", "port (0: local)", "BBS name", "sysop's name", "time logged on",
    "seconds on", "K uploaded", "uploads", "K downloaded", "downloads", "framing", "DTE rate",
};

}  // namespace

const DropFormat kChainTxt{"CHAIN.TXT", "chain.txt", "CHAIN.TXT", named, read, write, kMeanings};

}  // namespace kelmo
