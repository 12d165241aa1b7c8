// The board's SSH front: callers who come with an SSH client, served by a
// program of its own (kelmo-ssh-front, board/ssh/ssh_program.h) that the
// listener starts, so that only it loads the SSH library.
#pragma once

#include "board/ssh/ssh_program.h"

namespace kelmo {

// Loads or makes the host keys (their fingerprints said on standard error
// and logged), then serves each SSH caller in a process of its own: the
// key exchange, the log-on, and one shell session; the caller is then
// handed to the listener over channel like a browser caller (one end of a
// socketpair), and the bytes relayed both ways until either side closes.
// From config.proxy_from the connection's PROXY header names the caller;
// connections logging on are limited per address and in all
// (board/ssh/startup_limits.h), refusals logged without flooding the log.
// Says "SSH front on ADDR:PORT" on standard error and in the log once
// clients can connect.  Returns 0 when channel closes (the listener is gone or
// stopping) or on SIGTERM, ending the callers still logging on; 2 when it
// cannot listen or has no key, having said why.
int run_ssh_front(const SshFrontConfig &config, int channel);

}  // namespace kelmo
