#include "board/nodes/front_exec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kelmo {

void exec_front(std::vector<std::string> argv, int channel)
{
    // dup2 leaves the copy open across the exec; a channel already on the
    // descriptor is not copied, so its close-on-exec is cleared instead.
    if (channel != kFrontChannel && dup2(channel, kFrontChannel) < 0) _exit(127);
    if (channel == kFrontChannel && fcntl(kFrontChannel, F_SETFD, 0) < 0) _exit(127);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror(("bbs-host: cannot run " + argv[0]).c_str());
    _exit(127);
}

}  // namespace kelmo
