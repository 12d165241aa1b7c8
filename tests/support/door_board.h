// A board of nodes for door tests: bbs-host --listen on a copy of the
// sample board whose item 4 runs the door named and item 5 says goodbye,
// and telnet callers who tell their terminal type and window at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {

inline const std::string kBoardGoodbye = "Thanks for calling. Goodbye!";

struct DoorBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;

    // extra: more options before the module; env: more of the host's
    // environment (TMPDIR is the board's own tmp/).
    DoorBoard(const std::string &door, const std::string &doors_ini, std::vector<std::string> extra = {},
              std::vector<std::string> env = {});
    std::string log() const { return dir.read("activity.log"); }
    bool wait_for_log(const std::string &what) const { return dir.wait_for("activity.log", what); }
    // No drop files' directories left behind.
    bool tmp_empty() const;
};

// A telnet subnegotiation: IAC SB option body IAC SE.
std::string subnegotiation(int option, const std::string &body);

// A caller whose client says its terminal type and window at once.
TelnetClient door_caller(int port, const std::string &type = "XTERM", int columns = 100, int rows = 30);

}  // namespace kelmo::test
