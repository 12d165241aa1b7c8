// The DOOR32.SYS reader over fuzzed text.  A file it accepts has every
// field in range and names trimmed, and written out again as eleven lines it
// reads back the same, also with CR LF endings, a byte-order mark, lines
// after the eleventh and an end-of-file mark.  Every refusal is one line
// naming the file and the line at fault, as it would be shown: no control
// byte and nothing but well-formed UTF-8, so it cannot move a terminal.  The same text with
// CR LF endings, or a byte-order mark before it, reads the same.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "board/door32.h"
#include "board/quoted.h"
#include "fuzz/fuzz_support.h"

namespace {

using kelmo::DropFile;

constexpr const char *kName = "/bbs/node1/DOOR32.SYS";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string written(const DropFile &d, const std::string &ending)
{
    const std::string lines[] = {
        std::to_string(d.comm_type), d.handle < 0 ? "" : std::to_string(d.handle),
        std::to_string(d.baud),      d.bbs_name,
        std::to_string(d.user_number), d.real_name,
        d.handle_name,               std::to_string(d.security_level),
        std::to_string(d.minutes_left), std::to_string(d.emulation),
        std::to_string(d.node)};
    std::string text;
    for (const std::string &line : lines) text += line + ending;
    return text;
}

bool trimmed(const std::string &s)
{
    const std::string_view blanks = " \t\r";
    return s.empty() || (blanks.find(s.front()) == std::string_view::npos &&
                         blanks.find(s.back()) == std::string_view::npos);
}

bool plain_text(const std::string &s)
{
    return s.find_first_of("\n\x1a") == std::string::npos && trimmed(s);
}

void check_accepted(const DropFile &d)
{
    FUZZ_CHECK(d.comm_type == 0 || d.comm_type == 2);
    FUZZ_CHECK(d.handle >= 0 || (d.handle == -1 && d.comm_type == 0));
    for (long n : {d.baud, d.user_number, d.security_level, d.minutes_left})
        FUZZ_CHECK(n >= 0 && n <= INT32_MAX);
    FUZZ_CHECK(d.emulation >= 0 && d.emulation <= 255);
    FUZZ_CHECK(d.node >= 1 && d.node <= 65535);
    FUZZ_CHECK(plain_text(d.bbs_name) && plain_text(d.real_name) && plain_text(d.handle_name));
    const std::string variants[] = {
        written(d, "\n"), written(d, "\r\n"), std::string(kBom) + written(d, "\n"),
        written(d, "\n") + "extra\n\x1a junk", written(d, " \t\r\n") + "\x1a"};
    for (const std::string &text : variants) {
        const auto again = kelmo::parse_door32(text, kName);
        FUZZ_CHECK(std::holds_alternative<DropFile>(again) && std::get<DropFile>(again) == d);
    }
}

void check_refusal(const std::string &message)
{
    FUZZ_CHECK(message.starts_with(std::string(kName) + " line "));
    // Already shown safely: quoting it again changes nothing.
    FUZZ_CHECK(kelmo::escape_controls(message) == message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto parsed = kelmo::parse_door32(text, kName);
    if (const auto *d = std::get_if<DropFile>(&parsed))
        check_accepted(*d);
    else
        check_refusal(std::get<std::string>(parsed));

    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    FUZZ_CHECK(kelmo::parse_door32(crlf, kName) == parsed);
    if (!text.starts_with(kBom))
        FUZZ_CHECK(kelmo::parse_door32(std::string(kBom) + text, kName) == parsed);
    return 0;
}
