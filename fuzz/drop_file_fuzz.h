// What every drop-file format's reader promises over fuzzed text.  A file
// it accepts, written out again by the format's writer, reads back the
// same (its names and texts free of control bytes; any other record still
// reads back).  Every refusal is one line naming the file and the line at
// fault, shown safely (no control byte, nothing but well-formed UTF-8).
// The same text with CR LF endings reads the same, and so does it with a
// byte-order mark before it where the format allows one (else that is
// refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/drop_files/drop_file.h"
#include "board/quoted.h"
#include "fuzz/fuzz_support.h"

namespace kelmo::fuzz {

inline bool plain_text(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

inline void check_written(const DropFormat &format, const DropFile &d, const std::string &name)
{
    const auto again = format.parse(format.write(d), name);
    FUZZ_CHECK(again.ok());
    if (plain_text(d.bbs_name) && plain_text(d.real_name.text) && plain_text(d.handle_name.text))
        FUZZ_CHECK(*again == d);
}

inline void check_refusal(const std::string &message, const std::string &name)
{
    FUZZ_CHECK(message.starts_with(name + " line "));
    // Already shown safely: quoting it again changes nothing.
    FUZZ_CHECK(escape_controls(message) == message);
}

inline int check_drop_format(const DropFormat &format, const std::string &name,
                             const uint8_t *data, size_t size, bool bom_allowed = true)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const std::string text(reinterpret_cast<const char *>(data), size);
    const DropRead parsed = format.parse(text, name);
    if (parsed)
        check_written(format, *parsed, name);
    else
        check_refusal(parsed.problem(), name);

    std::string crlf;
    for (size_t i = 0; i < text.size(); ++i)
        crlf += text[i] == '\n' && (i == 0 || text[i - 1] != '\r') ? std::string("\r\n") : text.substr(i, 1);
    FUZZ_CHECK(format.parse(crlf, name) == parsed);
    if (text.starts_with(kBom)) return 0;
    const DropRead marked = format.parse(std::string(kBom) + text, name);
    if (bom_allowed)
        FUZZ_CHECK(marked == parsed);
    else
        FUZZ_CHECK(!marked.ok());
    return 0;
}

}  // namespace kelmo::fuzz
