// Whether a WebSocket comes from the board's own page: browsers name the
// page that opens one in its Origin header, and only that page may start a
// caller's session.
#pragma once

#include <string_view>

namespace kelmo {

// True when origin is scheme://host for the Host header of the same
// request, compared without regard to case, a scheme's default port (80,
// 443) the same as none.  scheme is https when the front serves TLS; a
// front serving plain HTTP takes both, since a proxy in front of it may
// show the page to browsers over HTTPS.  An empty or "null" origin is
// never the page's own.
bool same_origin(std::string_view origin, std::string_view host, bool tls);

}  // namespace kelmo
