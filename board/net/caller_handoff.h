// Callers handed to the listener by another process of the board (a front):
// a connected descriptor and what the front knows of the caller
// (CallerInfo), passed over a Unix socket of type SOCK_SEQPACKET, one
// caller per message.
//
// A message is the descriptor (SCM_RIGHTS) beside a text of: one version
// byte (1); kind, peer, terminal type and name, each as one length byte
// and that many bytes; columns and rows, each two bytes, high byte first.
// A field longer than 255 bytes is cut to 255 (a name that long is refused
// by the node anyway).
#pragma once

#include "board/fd.h"
#include "board/net/caller_info.h"

namespace kelmo {

// Sends fd and caller over channel; the sender still owns fd and closes its
// copy afterwards.  false when the channel is gone.
bool hand_over_caller(int channel, int fd, const CallerInfo &caller);

enum class Handoff {
    taken,      // fd and caller filled in; fd owned by the receiver now
    malformed,  // a message came, but not a caller; anything passed is closed
    closed,     // the channel is closed or broken
};

// The next caller on channel.
Handoff take_over_caller(int channel, Fd &fd, CallerInfo &caller);

}  // namespace kelmo
