// Starting the board's SSH front from the listener: its settings, where
// its program is installed, and the exec.
#pragma once

#include <string>

namespace kelmo {

struct SshFrontConfig {
    std::string host;        // numeric address to listen on
    std::string port;        // "0" picks a free one
    std::string host_key;    // the host keys' file (others beside it), made when missing
    std::string users_file;  // callers log on against it; empty: anyone is the guest
    std::string log_file;    // the activity log; empty: none
    std::string log_caller;  // the caller the front's log lines name, as the listener's do
    bool legacy = false;     // also the algorithms older clients need
    std::string proxy_from;  // balancers whose connections open with a PROXY header: "CIDR,CIDR"
    int per_address = 2;     // connections at once from one address before log-on; 0: no limit
};

// The SSH front's program, in ../lib/kelmo beside bbs-host.
std::string ssh_front_program();

// bbs-host --add-key NAME FILE or --remove-key NAME FINGERPRINT (command)
// with --users users_file, run by the SSH front's program in this process;
// does not return (exit status 1, said why, when it cannot be run).
[[noreturn]] void exec_key_command(const std::string &command, const std::string &users_file,
                                   const std::string &name, const std::string &argument);

// Runs the SSH front's program for config with channel as its descriptor
// 3; does not return (exit status 127 when the program cannot be run).
[[noreturn]] void exec_ssh_front(const SshFrontConfig &config, int channel);

}  // namespace kelmo
