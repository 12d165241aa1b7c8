#include "board/caller_name.h"

#include <string>

#include "board/charset.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// The first control in name, empty when there is none.  In a UTF-8 name
// the C1 controls are the code points U+0080..U+009F: the bytes 0x80..0x9F
// alone are the second bytes of letters such as "\xC5\x81" or "\xD0\x94".
// A name in an 8-bit set has them as bytes, which 8-bit terminals obey.
std::string_view first_control(std::string_view name)
{
    const bool utf8 = is_utf8(name);
    for (size_t i = 0, n; i < name.size(); i += n) {
        n = utf8 ? utf8_sequence_length(name.substr(i)) : 1;
        const auto first = static_cast<unsigned char>(name[i]);
        const bool control = n == 1 ? control_byte(first)
                                    : first == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (control) return name.substr(i, n);
    }
    return {};
}

}  // namespace

Problem bad_caller_name(std::string_view name)
{
    if (name.empty()) return "it is empty";
    if (name.size() > kMaxCallerName)
        return "it is longer than " + std::to_string(kMaxCallerName) + " bytes";
    if (const std::string_view control = first_control(name); !control.empty())
        return "it holds a control byte (" + escape_controls(control) + ")";
    if (name.front() == ' ' || name.back() == ' ') return "it begins or ends with a blank";
    return std::nullopt;
}

std::string caller_name_as_utf8(std::string_view name)
{
    if (is_utf8(name)) return std::string(name);
    std::string utf8 = cp437_to_utf8(name);
    return utf8.size() <= kMaxCallerName ? utf8 : std::string(name);
}

std::optional<IniEntry> find_caller_line(const std::string &path, std::string_view name)
{
    auto entry = ini_find(path, name);
    if (entry) return entry;
    const auto pc = exactly_cp437(name);
    if (!pc || *pc == name) return std::nullopt;  // not UTF-8, or ASCII: no other form
    entry = ini_find(path, *pc);
    if (entry && is_utf8(entry->key)) return std::nullopt;
    return entry;
}

Problem check_caller_name(std::string_view name, std::string_view what)
{
    const auto why = bad_caller_name(name);
    if (!why) return std::nullopt;
    return std::string(what) + " " + in_quotes(name) + " refused: " + *why;
}

}  // namespace kelmo
