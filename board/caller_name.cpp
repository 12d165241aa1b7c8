#include "board/caller_name.h"

#include <algorithm>
#include <string>

#include "board/quoted.h"

namespace kelmo {
namespace {

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

Problem bad_caller_name(std::string_view name)
{
    if (name.empty()) return "it is empty";
    if (name.size() > kMaxCallerName)
        return "it is longer than " + std::to_string(kMaxCallerName) + " bytes";
    const auto control = std::find_if(name.begin(), name.end(),
                                      [](char c) { return control_byte(static_cast<unsigned char>(c)); });
    if (control != name.end())
        return "it holds a control byte (" + escape_controls(std::string_view(&*control, 1)) + ")";
    if (name.front() == ' ' || name.back() == ' ') return "it begins or ends with a blank";
    return std::nullopt;
}

Problem check_caller_name(std::string_view name, std::string_view what)
{
    const auto why = bad_caller_name(name);
    if (!why) return std::nullopt;
    return std::string(what) + " " + in_quotes(name) + " refused: " + *why;
}

}  // namespace kelmo
