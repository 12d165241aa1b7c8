// A browser caller's resume token on its way to the page: what a node
// that keeps its caller for their return sends first on a web line (a NUL,
// "resume-token ", the token, '\n'), and the web front's reader, which
// takes it off the node's bytes so that the page gets the token as a
// message of its own, never on its screen.  Only the very start of a line
// is read for it: a door or a module that sends the same later is screen.
#pragma once

#include <string>
#include <string_view>

namespace kelmo {

// A token's text: 32 lowercase hex digits (128 bits).
inline constexpr size_t kTokenSize = 32;
bool token_form(std::string_view text);

std::string resume_head(std::string_view token);

class ResumeHeadReader {
public:
    struct Taken {
        std::string token;  // the token the head gave; empty when none
        std::string bytes;  // the caller's screen
    };
    // The bytes the node sent next.
    Taken push(std::string_view bytes);
    // What is held at the line's end (a head cut short), as screen.
    std::string finish();

private:
    bool done_ = false;
    std::string held_;
};

}  // namespace kelmo
