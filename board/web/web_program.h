// Starting the board's web front from the listener: its settings, where its
// program and page are installed, and the exec.
#pragma once

#include <string>
#include <vector>

#include "board/problem.h"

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
    std::string proxy_from;  // proxies whose forwarded-for headers are believed: "CIDR,CIDR"
};

// The names a board on host is reached by when the sysop names none: host
// itself, localhost and this machine's name.
std::vector<std::string> default_web_names(const std::string &host);

// The page's files as installed: ../share/kelmo/web beside the program.
std::string default_web_root();

// Nothing when the page and the TLS files config names are there to serve;
// else one line naming the missing one.
Problem web_front_problem(const WebFrontConfig &config);

// Nothing when config serves no TLS or both its files can be read; else
// one line naming the file and why.
Problem tls_files_problem(const WebFrontConfig &config);

// The web front's program, in ../lib/kelmo beside bbs-host.
std::string web_front_program();

// Runs the web front's program for config with channel as its descriptor 3;
// does not return (exit status 127 when the program cannot be run).
[[noreturn]] void exec_web_front(const WebFrontConfig &config, int channel);

}  // namespace kelmo
