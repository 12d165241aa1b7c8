// A front's program started with the listener's channel on descriptor 3,
// the one way both fronts are run.
#pragma once

#include <string>
#include <vector>

namespace kelmo {

// Where a front finds its channel to the listener.
inline constexpr int kFrontChannel = 3;

// Runs argv (argv[0] the program's path) with channel as descriptor
// kFrontChannel, open across the exec wherever it was before (already on
// descriptor 3 included); every other close-on-exec descriptor is closed.
// Does not return: exit status 127 when the program cannot be run.
[[noreturn]] void exec_front(std::vector<std::string> argv, int channel);

}  // namespace kelmo
