// Bytes into a libvterm terminal.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kelmo {

// libvterm crashes on one very large write (seen with 4 MB); it parses a
// stream, so pieces are the same to it.
inline void vterm_write_all(VTerm *vt, std::string_view bytes)
{
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < bytes.size(); at += kPiece)
        vterm_input_write(vt, bytes.data() + at, std::min(kPiece, bytes.size() - at));
}

}  // namespace kelmo
