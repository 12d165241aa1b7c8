// The board's web front: a page with a terminal for callers who come with
// a browser, and a WebSocket for their bytes, served by a program of its
// own (kelmo-web-front) that the listener starts, so that only it loads
// the web and TLS libraries.
#pragma once

#include <string>
#include <vector>

namespace kelmo {

struct WebFrontConfig {
    std::string host;       // numeric address to listen on: 127.0.0.1, ::1, 0.0.0.0
    std::string port;       // "0" picks a free one
    std::string page_dir;   // the page and its scripts
    std::string tls_cert;   // both empty: plain HTTP and WS; both given: HTTPS and WSS
    std::string tls_key;
    std::vector<std::string> names;  // what browsers call the board (board_origin)
    std::string log_file;            // the activity log; empty: none
    std::string log_caller;          // the caller the front's lines name
    bool verbose = false;            // the web library's own messages on standard error
};

// The names a board on host is reached by when the sysop names none: host
// itself, localhost and this machine's name.
std::vector<std::string> default_web_names(const std::string &host);

// The page's files as installed: ../share/kelmo/web beside the program.
std::string default_web_root();

// The web front's program, installed beside bbs-host.
std::string web_front_program();

// Runs the web front's program for config with channel as its descriptor 3;
// does not return (exit status 127 when the program cannot be run).
[[noreturn]] void exec_web_front(const WebFrontConfig &config, int channel);

// Serves GET / (the page and its files from page_dir) and /ws (a WebSocket
// whose binary messages carry the caller's bytes both ways).  For each
// WebSocket caller it makes a socketpair, hands one end with the caller's
// peer address to the listener over channel (hand_over_caller in
// board/nodes/caller_handoff.h), and relays between the WebSocket and its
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
