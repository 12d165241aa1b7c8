// What is known of a caller as they arrive, before any log-on: told by the
// listener for a caller it accepted, or by a front (web, SSH) that hands the
// caller over (board/net/caller_handoff.h).
#pragma once

#include <cstdint>
#include <string>

namespace kelmo {

struct CallerInfo {
    // The caller kind's name (board/connections/caller_kinds.h): "telnet",
    // "web".  It picks how the node builds the caller's link stack.
    std::string kind;
    // Where they call from, for the log: "ADDR:PORT", "[ADDR]:PORT", "local".
    std::string peer;
    // The terminal type the client gave ("xterm-256color"); empty when not
    // known.  With --charset auto it picks the character set.
    std::string terminal_type;
    // The caller's name when the front has already checked who they are;
    // the node then asks no log-on (with a users file their flags come from
    // it, and a name it does not hold is turned away).  Empty: the caller
    // logs on, or has --user's identity.
    std::string name;
    // The caller's window in character cells; 0 when not known.
    uint16_t columns = 0;
    uint16_t rows = 0;
    // The resume token a browser caller's page presented to come back to
    // the node it was on (board/net/resume_head.h); empty when none.  It is
    // a secret: never logged.
    std::string resume_token = {};
};

}  // namespace kelmo
