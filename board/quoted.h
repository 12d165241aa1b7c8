// Text from callers and files made safe to print in messages and the log:
// well-formed UTF-8 stays as it is; control bytes (C0, DEL and the C1
// code points, which terminals obey) and bytes that are not UTF-8 are
// written \xNN, so a message never moves the sysop's cursor and the log
// stays text for grep.
#pragma once

#include <string>
#include <string_view>

namespace kelmo {

// How many bytes of well-formed UTF-8 open text: 1 to 4, or 0 when its
// first byte opens no such sequence (no overlong forms, surrogates or code
// points beyond U+10FFFF).
size_t utf8_sequence_length(std::string_view text);

// text with what cannot be shown as \xNN.
std::string escape_controls(std::string_view text);

// text in double quotes, '"' and '\' escaped with '\', the rest as
// escape_controls writes it.
std::string in_quotes(std::string_view text);

}  // namespace kelmo
