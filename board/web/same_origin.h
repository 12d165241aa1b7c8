// Whether a WebSocket comes from the board's own page: browsers name the
// page that opens one in its Origin header, and only a page served under
// one of the board's own names may start a caller's session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmo {

// True when origin is scheme://NAME or scheme://NAME:PORT with NAME one of
// names, compared without regard to case (an IPv6 address in brackets in
// the origin, bare in names).  The port is not compared: behind a proxy the
// browser's port is the proxy's.  scheme is https when the front serves
// TLS; a front serving plain HTTP takes both, since a proxy in front of it
// may show the page to browsers over HTTPS.  An empty or "null" origin is
// never the board's own.
bool board_origin(std::string_view origin, const std::vector<std::string> &names, bool tls);

}  // namespace kelmo
