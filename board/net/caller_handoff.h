// board/net/: what the listener and the fronts share about callers on the network.
//
// Callers handed to the listener by another process of the board (a front):
// a connected descriptor and what the front knows of the caller
// (CallerInfo), passed over a Unix socket of type SOCK_SEQPACKET, one
// caller per message.
//
// A message is the descriptor (SCM_RIGHTS) beside a text of: one version
// byte (1); kind, peer, terminal type and name, each as one length byte
// and that many bytes; columns and rows, each two bytes, high byte first;
// then, only when the caller's page presented one, the resume token as one
// more field.  A field longer than 255 bytes is cut to 255 (a name that
// long is refused by the node anyway).
//
// A front that logs callers on itself (SSH) shares the listener's log-on
// back-off over the same channel, so failures over every kind count
// together: 'F' and an address tells of a failed log-on from there; 'W'
// and an address asks how long a caller from there waits before their
// password or key is checked, answered on the channel by 'W' and the
// seconds as two bytes, high byte first, in the order asked (kNoTryNow: no
// try now, the caller is let go).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "board/fd.h"
#include "board/net/caller_info.h"

namespace kelmo {

// Sends fd and caller over channel; the sender still owns fd and closes its
// copy afterwards.  false when the channel is gone.
bool hand_over_caller(int channel, int fd, const CallerInfo &caller);

enum class Handoff {
    taken,         // fd and caller filled in; fd owned by the receiver now
    logon_failed,  // a failed log-on from caller.peer (an address alone)
    wait_asked,    // the back-off for caller.peer is asked: answer_logon_wait
    malformed,     // a message came, but none of these; anything passed is closed
    closed,        // the channel is closed or broken
};

// The next caller, or the front's word on the back-off, on channel.
Handoff take_over_caller(int channel, Fd &fd, CallerInfo &caller);

// The front's side of the back-off; neither waits for room on channel.
// false when the message could not be sent.
bool report_logon_failure(int channel, const std::string &address);
bool ask_logon_wait(int channel, const std::string &address);
// The listener's answer to the oldest question; none when channel is
// closed or what came is no answer.
std::optional<std::chrono::seconds> take_logon_wait(int channel);
// The listener's answer; none: no try now.
bool answer_logon_wait(int channel, std::optional<std::chrono::seconds> wait);

inline constexpr std::chrono::seconds kNoTryNow{0xFFFF};

}  // namespace kelmo
