// One line typed at a log-on prompt ("Name: ", "Password: "): received bytes
// in, what to echo back out, the line once Enter ends it.  Keys come as
// UTF-8 (board/link/charset_link.h) and the line is kept so; the echo is in
// the PC character set, as everything the board sends.  Escape sequences
// are not parsed: their control bytes are ignored, the rest typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "board/charset.h"

namespace kelmo {

class LineEditor {
public:
    // At most max_length bytes of UTF-8, whole characters only; mask 0
    // echoes characters as typed (in the PC set, '?' for one it lacks),
    // any other character is echoed once per character instead
    // (passwords).
    LineEditor(std::size_t max_length, char mask);

    // Edits with bytes, appending the echo to echo: printable characters
    // (from U+0020, not DEL nor the C1 controls U+0080 to U+009F) are taken
    // while there is room, else ignored unechoed, as are bytes that are not
    // UTF-8; a character split between pushes waits for its rest.  BS and
    // DEL take the last character back ("\b \b", nothing when the line is
    // empty); other control bytes are ignored.  CR or LF
    // ends the line and echoes "\r\n"; a LF straight after the CR that
    // ended a line is swallowed, in this push or the next.  True once the
    // line has ended; consumed tells how many bytes were used, the rest
    // belonging to whatever reads next.  A line that has ended takes
    // nothing more until begin.
    bool push(std::string_view bytes, std::string &echo, std::size_t &consumed);

    // Starts a new, empty line at the next prompt, still swallowing the LF
    // owed to a CR that ended the last one.
    void begin(std::size_t max_length, char mask);

    // The characters typed so far, or the whole line once it has ended.
    const std::string &line() const { return line_; }
    // Overwrites the line's bytes (a password) before they are let go.
    void wipe();

private:
    // One byte; true when it ended the line.
    bool take(char c, std::string &echo);
    // One whole character besides CR, LF, BS and DEL.
    void type(char32_t code, std::string &echo);

    std::size_t max_length_;
    char mask_;
    std::string line_;
    bool done_ = false;
    bool after_cr_ = false;  // the last byte taken was a CR
    Utf8Decoder decoder_;
};

}  // namespace kelmo
