// Which of the caller's bytes are keys, for the idle clock: a NUL, a cursor
// position report (ESC [ row ; column R) or a focus report (ESC [ I, ESC [ O)
// is sent by the terminal, not typed, and keeps nobody on line.  A decoder
// of pushed bytes.
#pragma once

#include <cstddef>

namespace kelmo {

class KeyActivity {
public:
    // One byte as the session takes it: true when it ends a key (a byte
    // typed, or the last byte of a key's sequence).  An Escape counts once
    // the byte after it shows it opens no report.
    bool push(char c);

private:
    enum class State { plain, escape, sequence };
    State state_ = State::plain;
    size_t length_ = 0;  // parameter bytes of the sequence so far
};

}  // namespace kelmo
