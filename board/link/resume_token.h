// A browser session's resume token: 128 random bits given to the caller's
// page, which presents them again to come back to its node when its line
// drops.  Only the token's SHA-256 is kept; the text itself goes to the
// page and is forgotten here, and is never logged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/net/resume_head.h"
#include "board/problem.h"

namespace kelmo {

class ResumeToken {
public:
    // A new token, from getrandom, as the page is given it; its digest
    // replaces the one held.
    Result<std::string> issue();
    // Whether presented is the token issued last, compared in constant time.
    bool matches(std::string_view presented) const;
    bool held() const { return held_; }
    // The digest held in hex, by which the node is found; empty when none.
    std::string digest_text() const;

private:
    std::array<uint8_t, 32> digest_{};
    bool held_ = false;
};

// The hex digest of a token presented, to look for the node that holds it.
std::string token_digest_text(std::string_view token);

}  // namespace kelmo
