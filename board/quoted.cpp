#include "board/quoted.h"

#include <algorithm>
#include <cstdio>

namespace kelmo {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t utf8_sequence_length(std::string_view text)
{
    if (text.empty()) return 0;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = at(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    else return 0;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!continuation(at(i))) return 0;
    return length;
}

namespace {

bool shown(std::string_view sequence)
{
    const auto first = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return first >= 0x20 && first != 0x7F;
    // U+0080..U+009F, the C1 controls.
    return !(first == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F);
}

void append_escaped(std::string &out, unsigned char c)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

void append_safe(std::string &out, std::string_view text, bool quoting)
{
    while (!text.empty()) {
        const size_t n = utf8_sequence_length(text);
        if (n == 0 || !shown(text.substr(0, n))) {
            for (size_t i = 0; i < std::max<size_t>(n, 1); ++i)
                append_escaped(out, static_cast<unsigned char>(text[i]));
        } else {
            if (quoting && n == 1 && (text[0] == '"' || text[0] == '\\')) out += '\\';
            out += text.substr(0, n);
        }
        text.remove_prefix(std::max<size_t>(n, 1));
    }
}

}  // namespace

std::string escape_controls(std::string_view text)
{
    std::string out;
    append_safe(out, text, false);
    return out;
}

std::string in_quotes(std::string_view text)
{
    std::string out = "\"";
    append_safe(out, text, true);
    return out + '"';
}

}  // namespace kelmo
