// Bytes into a libvterm terminal.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kelmo {

// libvterm crashes on one very large write (seen with 4 MB); it parses a
// stream, so pieces are the same to it, as long as none ends inside a
// UTF-8 character (it shows U+FFFD for the halves).
inline void vterm_write_all(VTerm *vt, std::string_view bytes)
{
    constexpr size_t kPiece = 4096;
    const auto continues = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    for (size_t at = 0; at < bytes.size();) {
        size_t end = std::min(at + kPiece, bytes.size());
        while (end < bytes.size() && end > at + 1 && continues(end)) --end;
        vterm_input_write(vt, bytes.data() + at, end - at);
        at = end;
    }
}

}  // namespace kelmo
