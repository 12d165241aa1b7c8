// A copy of every byte the session sends, as the modules made them (before
// any character-set or telnet layer), written to a file afresh each run.
#pragma once

#include <fstream>
#include <string>

#include "board/link/caller_link.h"

namespace kelmo {

class CaptureLink : public LinkLayer {
public:
    // Throws std::system_error when path cannot be written.
    CaptureLink(CallerLink &inner, const std::string &path);
    bool send(std::string_view bytes) override;
    IdleWait *idle_wait() override { return pass_idle_wait(); }  // receives pass through

private:
    std::ofstream file_;
};

}  // namespace kelmo
