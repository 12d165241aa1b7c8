// The caller's character set at the board's edge.  Screen bytes are in the
// PC character set (code page 437); a caller whose terminal expects UTF-8
// gets them translated on the way out.  The caller's keys come in as
// UTF-8 whatever their terminal sends (KeysToUtf8), so each reader takes
// them in its own set: modules and code page 437 doors as PC bytes, the
// log-on, the users file and UTF-8 doors as they are.
#pragma once

#include <string>

#include "board/charset.h"
#include "board/link/caller_link.h"

namespace kelmo {

class CharsetLink : public LinkLayer {
public:
    CharsetLink(CallerLink &inner, Charset charset) : LinkLayer(inner), charset_(charset), keys_(charset) {}
    bool send(std::string_view bytes) override;
    // At most max bytes of the keys as UTF-8.  A character is split between
    // receives only when max cannot hold it whole; no more is read from the
    // caller than max allows, so a small max takes nothing beyond it.
    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    // Offered while no decoded key waits; a character begun and not ended
    // waits for more bytes, which end the idle wait.
    IdleWait *idle_wait() override { return pending_.empty() ? pass_idle_wait() : nullptr; }

private:
    Charset charset_;
    KeysToUtf8 keys_;
    std::string pending_;  // keys decoded and not yet handed on
};

}  // namespace kelmo
