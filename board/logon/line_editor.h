// One line typed at a log-on prompt ("Name: ", "Password: "): received bytes
// in, what to echo back out, the line once Enter ends it.  Escape sequences
// are not parsed: their control bytes are ignored, the rest typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmo {

class LineEditor {
public:
    // At most max_length characters; mask 0 echoes them as typed, any
    // other character is echoed once per character instead (passwords).
    LineEditor(std::size_t max_length, char mask);

    // Edits with bytes, appending the echo to echo: printable bytes (0x20
    // to 0x7E, 0x80 to 0xFF) are taken while there is room, else ignored
    // unechoed; BS and DEL take the last character back ("\b \b", nothing
    // when the line is empty); other control bytes are ignored.  CR or LF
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

    std::size_t max_length_;
    char mask_;
    std::string line_;
    bool done_ = false;
    bool after_cr_ = false;  // the last byte taken was a CR
};

}  // namespace kelmo
