// Who is on the other end of a socket, for the log; used by the listener
// and by the fronts alike.
#pragma once

#include <string>

namespace kelmo {

// The peer of a socket as "ADDR:PORT" ("[ADDR]:PORT" for IPv6), or "local".
std::string peer_name(int fd);

}  // namespace kelmo
