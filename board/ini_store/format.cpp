/*
 * Converts between keys as callers know them and keys as a settings file spells them, and raises
 * the store's errors. A line being read goes to key_end for its '=', then to entry_of, which
 * decodes the left side and copies the right side unchanged. Encoding and decoding mirror each
 * other, so a key comes back intact whatever bytes it holds.
 */
#include "board/ini_store/format.h"

#include <cerrno>
#include <system_error>

namespace kelmo {
namespace ini_detail {

[[noreturn]] void fail(const char *what, const std::string &path, int err)
{
    throw IniError(std::string(what) + " " + path + ": " + std::generic_category().message(err));
}

void fail(const char *what, const std::string &path) { fail(what, path, errno); }

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out) c = fold(c);
    return out;
}

namespace {

// Unsigned, so that bytes from 0x80 up don't compare below 0x20 and pass through unescaped.
bool must_escape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '=' || c == ';' || c == '#' || c == '[' || c == '%';
}

}  // namespace

size_t key_end(std::string_view line)
{
    const size_t first = first_non_blank(line);
    if (first == line.size() || opens_comment_or_section(line[first])) return std::string_view::npos;
    // The first '=' splits the line: "a=b=c" gives 1, leaving "b=c" as the value.
    return line.find('=', first);
}

IniEntry entry_of(std::string_view line, size_t eq)
{
    return IniEntry{ini_decode_key(line.substr(0, eq)), std::string(line.substr(eq + 1))};
}

void refuse_line_break(std::string_view value, const std::string &path)
{
    // Values have no escapes: an LF would split one into two lines, and a trailing CR would be
    // read back as part of the line ending.
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw IniError("refusing a value with a line break for " + path);
}

}  // namespace ini_detail

using namespace ini_detail;

std::string ini_encode_key(std::string_view key)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const size_t first = key.find_first_not_of(' ');
    const size_t last = key.find_last_not_of(' ');
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Decoding trims these. In a key of spaces alone first is npos, so every space counts as
        // leading.
        const bool edge_blank = c == ' ' && (i < first || i > last);
        // As the first line of a file, a key opening with a byte-order mark
        // would lose it to the mark.
        const bool bom = i == 0 && key.starts_with(kBom);
        if (edge_blank || bom || must_escape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += key[i];
        }
    }
    return out;
}

std::string ini_decode_key(std::string_view written)
{
    written = trim_blanks(written);
    std::string out;
    out.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // An incomplete or non-hex escape stays literal: "%3D" becomes '=' (3 << 4 | 13 = 61),
        // while "%3" and "%zz" are copied as they stand.
        const bool escape = written[i] == '%' && i + 2 < written.size();
        const int hi = escape ? hex_digit(written[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(written[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += written[i];
        }
    }
    return out;
}

}  // namespace kelmo
