// Callers handed to the listener by another process of the board (the web
// front): a connected descriptor and the caller's peer address, passed over
// a Unix socket of type SOCK_SEQPACKET, one caller per message.
#pragma once

#include <string>

namespace kelmo {

// Sends fd and peer over channel; the sender still owns fd and closes its
// copy afterwards.  false when the channel is gone.
bool hand_over_caller(int channel, int fd, const std::string &peer);

// The next caller on channel: true with fd (owned by the receiver now) and
// peer; false when the channel is closed or broken.
bool take_over_caller(int channel, int &fd, std::string &peer);

}  // namespace kelmo
