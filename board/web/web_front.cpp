#include "board/web/web_front.h"

#include <iostream>

namespace kelmo {

std::string default_web_root() { return ""; }

int run_web_front(const WebFrontConfig &, int)
{
    std::cerr << "bbs-host: this build has no web front yet\n";
    return 2;
}

}  // namespace kelmo
