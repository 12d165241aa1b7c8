// Screen bytes are in the PC character set (code page 437); a caller whose
// terminal expects UTF-8 gets them translated on the way out.
#pragma once

#include "board/charset.h"
#include "board/link/caller_link.h"

namespace kelmo {

class CharsetLink : public LinkLayer {
public:
    CharsetLink(CallerLink &inner, Charset charset) : LinkLayer(inner), charset_(charset) {}
    bool send(std::string_view bytes) override;
    IdleWait *idle_wait() override { return pass_idle_wait(); }  // receives pass through

private:
    Charset charset_;
};

}  // namespace kelmo
