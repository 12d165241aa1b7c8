// Whether a WebSocket comes from the board's own page: browsers name the
// page that opens one in its Origin header, and only a page served under
// one of the board's own names, or at the very address the browser asked
// for, may start a caller's session.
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
//
// Also true, whatever the names, when the origin's host is an IP address
// and host (the request's Host header) names the same address and port (a
// port left out being the scheme's own): the browser opened the page this
// board served by its address.  A page under a name that resolves to the
// board (DNS rebinding) has that name as its origin, so only names need
// to be given.
bool board_origin(std::string_view origin, const std::vector<std::string> &names, bool tls,
                  std::string_view host = {});

}  // namespace kelmo
