// The TCP sockets callers connect to: opened the one way for the listener
// and the fronts alike.
#pragma once

#include <string>

#include "board/fd.h"
#include "board/problem.h"

namespace kelmo {

// A non-blocking, close-on-exec socket listening on host (numeric: 127.0.0.1,
// ::1, 0.0.0.0, ::) and port ("0" for any free one), the address reusable at
// once.  "::" takes IPv4 callers too, unless ipv6_only (0.0.0.0 has a socket
// of its own on the port).  Failing, the message says "cannot listen on
// HOST port PORT: " and why.
Result<Fd> open_listening_socket(const std::string &host, const std::string &port,
                                 bool ipv6_only = false);

// The port a bound socket has, as digits.
std::string bound_port(int fd);

}  // namespace kelmo
