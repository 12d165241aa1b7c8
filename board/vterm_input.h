// Bytes into a libvterm terminal, guarded against what crashes it.
//
// libvterm (0.1) writes past its array of CSI arguments when a sequence
// has more than 15 separators (';' or ':'), and the process dies: such a
// sequence is broken off with CAN, which abandons a sequence in any VT
// parser, and the rest of it dropped, as terminals ignore sequences they
// cannot hold.  Bytes go in pieces (one very large write crashed it, seen
// with 4 MB), none ending inside a UTF-8 character (it shows U+FFFD for
// the halves).
#pragma once

#include <cstddef>
#include <string_view>

struct VTerm;

namespace kelmo {

class VtermInput {
public:
    static constexpr int kMostSeparators = 15;

    explicit VtermInput(VTerm *vt) : vt_(vt) {}

    // The stream's next bytes; a sequence may be split between calls.
    void write(std::string_view bytes);

private:
    enum class State { text, escape, csi, dropping };

    void pass(std::string_view bytes);

    VTerm *vt_;
    State state_ = State::text;
    int separators_ = 0;
};

}  // namespace kelmo
