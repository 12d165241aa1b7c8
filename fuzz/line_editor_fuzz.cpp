// The log-on line editor over fuzzed typing.  Input byte 0: the line's
// maximum length (0 to 63) and bit 6 masking; byte 1 seeds the cut into
// pieces; the rest is typed.  Every ended line starts a new one at once,
// as the log-on prompts do.  Pushed whole, one byte at a time or in pieces:
// the same lines, the same line being typed and the same echo.  No line is
// ever longer than the maximum, holds a control byte or is not UTF-8, and
// the echo played on a terminal shows the lines in the PC set (masked: a
// mask character for each character).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/charset.h"
#include "board/logon/line_editor.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Typed {
    std::vector<std::string> lines;
    std::string typing;
    std::string echo;
    bool operator==(const Typed &) const = default;
};

Typed type(size_t max_length, char mask, const std::vector<std::string_view> &pieces)
{
    kelmo::LineEditor editor(max_length, mask);
    Typed out;
    for (std::string_view piece : pieces) {
        while (true) {
            size_t consumed = 0;
            const bool ended = editor.push(piece, out.echo, consumed);
            FUZZ_CHECK(consumed <= piece.size());
            FUZZ_CHECK(editor.line().size() <= max_length);
            if (!ended) {
                FUZZ_CHECK(consumed == piece.size());
                break;
            }
            out.lines.push_back(editor.line());
            editor.begin(max_length, mask);
            piece.remove_prefix(consumed);
        }
    }
    out.typing = editor.line();
    return out;
}

// What a terminal shows for echo: the lines ended by CR LF, then the rest.
Typed played(std::string_view echo)
{
    Typed shown;
    while (!echo.empty()) {
        if (echo.starts_with("\r\n")) {
            shown.lines.push_back(shown.typing);
            shown.typing.clear();
            echo.remove_prefix(2);
        } else if (echo.starts_with("\b \b")) {
            FUZZ_CHECK(!shown.typing.empty());
            shown.typing.pop_back();
            echo.remove_prefix(3);
        } else {
            const auto c = static_cast<unsigned char>(echo[0]);
            FUZZ_CHECK((c >= 0x20 && c != 0x7F));
            shown.typing += echo[0];
            echo.remove_prefix(1);
        }
    }
    return shown;
}

size_t characters(const std::string &line)
{
    size_t n = 0;
    for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string masked(const std::string &line, char mask) { return std::string(characters(line), mask); }

std::string shown_as(const std::string &line, char mask)
{
    return mask ? masked(line, mask) : kelmo::Utf8ToCp437().push(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const size_t max_length = data[0] & 63;
    const char mask = data[0] & 64 ? '*' : 0;
    const std::string_view typed(reinterpret_cast<const char *>(data) + 2, size - 2);

    const Typed whole = type(max_length, mask, {typed});
    FUZZ_CHECK(type(max_length, mask, kelmo::fuzz::bytes_of(typed)) == whole);
    FUZZ_CHECK(type(max_length, mask, kelmo::fuzz::pieces(typed, data[1])) == whole);

    Typed expected = whole;
    expected.echo.clear();
    for (std::string &line : expected.lines) {
        for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        FUZZ_CHECK(kelmo::is_utf8(line));
        line = shown_as(line, mask);
    }
    expected.typing = shown_as(expected.typing, mask);
    Typed shown = played(whole.echo);
    FUZZ_CHECK(shown == expected);
    return 0;
}
