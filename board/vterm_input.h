// Bytes into a libvterm terminal, guarded against what crashes it or
// wedges it.
//
// libvterm (0.1) writes past its array of CSI arguments when a sequence
// has more than 15 separators (';' or ':'), and the process dies: such a
// sequence is broken off with CAN, which abandons a sequence in any VT
// parser, and the rest of it dropped, as terminals ignore sequences they
// cannot hold.
//
// REP (CSI n b, the last glyph again) loops for ever in libvterm while the
// last glyph it drew is none, or one that takes no cell (a combining mark
// with nothing to join) or a negative one (a C1 control sent as UTF-8).
// So the bytes are followed as libvterm's parser takes them, and a REP
// reaches it only after a glyph known to take a cell; any other is broken
// off.  A count above kMostRepeats is given as kMostRepeats (one row's
// worth is all libvterm ever draws; a bigger one overflows its sums).
//
// Bytes go in pieces (one very large write crashed it, seen with 4 MB),
// none ending inside a UTF-8 character (it shows U+FFFD for the halves),
// and ASCII after a UTF-8 character begins a piece of its own (so the line
// drawing set is used however the bytes come).
#pragma once

#include <cstddef>
#include <string_view>

struct VTerm;

namespace kelmo {

class VtermInput {
public:
    static constexpr int kMostSeparators = 15;
    static constexpr long kMostRepeats = 65535;

    explicit VtermInput(VTerm *vt) : vt_(vt) {}

    // The stream's next bytes; a sequence may be split between calls.
    void write(std::string_view bytes);

    // Whether code is a glyph libvterm draws one or two cells wide (a REP
    // after it is safe).  Only the scripts terminals commonly draw are
    // named; the rest count as unknown.
    static bool takes_a_cell(char32_t code);

private:
    enum class State { text, escape, csi, string };

    // Each of these takes the byte at bytes[i] in its state; from is where
    // the bytes not yet passed on or dropped begin.
    void control(unsigned char c, size_t i, size_t &from);
    void glyph_byte(unsigned char c);
    void escape_byte(unsigned char c);
    void csi_byte(std::string_view bytes, size_t i, size_t &from);
    void csi_end(std::string_view bytes, size_t i, size_t &from, unsigned char final);
    void pass(std::string_view bytes);

    VTerm *vt_;
    State state_ = State::text;
    // The sequence being read.
    bool intermediate_ = false;
    bool leading_ = false;  // a CSI's first byte, where private markers go
    bool plain_ = false;    // a CSI without private markers
    bool dropping_ = false; // a CSI broken off: the rest of it dropped
    int separators_ = 0;
    long first_ = 0;  // a CSI's first number, up to kMostRepeats + 1
    // The text: a UTF-8 character's continuation bytes still to come (as
    // libvterm decodes it, across sequences), what it holds so far, and
    // whether the last glyph drawn is known to take a cell.
    int needed_ = 0;
    char32_t code_ = 0;
    bool known_glyph_ = false;
};

}  // namespace kelmo
