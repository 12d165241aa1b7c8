// The board's web front: a page with a terminal for callers who come with
// a browser, and a WebSocket for their bytes, served by a program of its
// own (kelmo-web-front) that the listener starts, so that only it loads
// the web and TLS libraries.
#pragma once

#include "board/web/web_program.h"

namespace kelmo {

// Serves GET / (the page and its files from page_dir) and /ws (a WebSocket
// whose binary messages carry the caller's bytes both ways).  For each
// WebSocket caller it makes a socketpair, hands one end with the caller's
// peer address to the listener over channel (hand_over_caller in
// board/net/caller_handoff.h), and relays between the WebSocket and its
// own end until either side closes, reading neither side faster than the
// other takes it.  A WebSocket whose Origin is not under one of the
// board's names (board_origin in board/web/same_origin.h) is answered 403
// and logged; with TLS, a plain HTTP request is answered 400.  Says "web
// front on ADDR:PORT" on standard error once browsers can connect, and
// logs its start and stop.  Returns when channel closes (the listener is
// gone or stopping) or on SIGTERM, closing every caller; 2 when it cannot
// listen, having said why.
int run_web_front(const WebFrontConfig &config, int channel);

}  // namespace kelmo
