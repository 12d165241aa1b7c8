// The settings file format shared by reading and storing: blanks, case
// folding, %XX escapes, where a line's key ends, and the store's errors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "board/ini_store.h"

namespace kelmo::ini_detail {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void fail(const char *what, const std::string &path, int err);
// what stays a plain C string so nothing can clobber errno before it is read.
[[noreturn]] void fail(const char *what, const std::string &path);

// For calls whose failure does no harm: the store goes on without them.
inline void attempt(int) {}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s);

// Only ASCII letters fold: 8-bit names are compared byte for byte whatever
// the locale says.
constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s);

inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool opens_comment_or_section(char c) { return c == ';' || c == '#' || c == '['; }

inline size_t first_non_blank(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}

// Where a line's key ends (its '='), or npos when the line holds no key.
size_t key_end(std::string_view line);

// The line's key decoded and its value; eq is the line's '='.
IniEntry entry_of(std::string_view line, size_t eq);

void refuse_line_break(std::string_view value, const std::string &path);

}  // namespace kelmo::ini_detail
