// Where a node offers its caller's screen to the sysop, and what the two
// ends say first: each node listens on the Unix socket node-N.sock in a
// run directory only its user can enter.
#pragma once

#include <sys/types.h>

#include <chrono>

#include <optional>
#include <string>
#include <string_view>

#include "board/fd.h"
#include "board/problem.h"

namespace kelmo {

// $XDG_RUNTIME_DIR/kelmo-UID, or /tmp/kelmo-UID without it (UID: the
// effective user id).
std::string default_run_dir();

// A board's own run directory in the default one, board-HASH with HASH
// taken from the settings directory's full path, so that two boards'
// nodes never meet and every node of one board finds the others.
std::string board_run_dir(const std::string &settings_dir);

// dir, or default_run_dir() when dir is empty.
std::string run_dir_or_default(const std::string &dir);

// Makes dir ready for watch sockets: created mode 0700 when missing (its
// parent must exist, unless that is default_run_dir(), made the same way).  A message when it is not a directory (a symbolic
// link is not one), belongs to another user or lets group or others in.
Problem prepare_run_dir(const std::string &dir);

// dir/node-N.sock.
std::string node_socket_path(const std::string &dir, int node);

// A listening socket, mode 0600, bound at path.  Something left at path is
// replaced only when it is a socket no one answers on (left by a node that
// crashed).
Result<Fd> open_watch_socket(const std::string &path);

// A node's watch socket made while it waits for its caller, before its
// number is known: listening at dir/ready-PID.sock until it is placed.
struct WaitingWatchSocket {
    Fd fd;
    std::string dir, path;
};
// dir/ready-PID.sock.
std::string waiting_socket_path(const std::string &dir, pid_t pid);
Result<WaitingWatchSocket> open_waiting_watch_socket(const std::string &dir);
// Removes what a waiting node that died left at waiting_socket_path, when
// no one answers on it.
void remove_stale_waiting_socket(const std::string &dir, pid_t pid);
// s moved to path, on the rule open_watch_socket keeps; s is spent either
// way (its file removed when it could not be moved).
Result<Fd> place_watch_socket(WaitingWatchSocket &s, const std::string &path);

// A connection to the socket at path; none, with errno set, when it fails.
Fd connect_watch_socket(const std::string &path);

// Why node's socket at path could not be reached (error: connect's errno).
std::string watch_unreachable(int node, const std::string &path, int error);

// Whether the peer on fd may watch: the same user id as this process, or
// root.  uid and pid are the peer's (-1 when the kernel does not say).
bool peer_may_watch(int fd, uid_t &uid, pid_t &pid);

// The first line a node sends a spy.  Control bytes of the name are sent
// as '?'.
std::string watch_hello(int node, std::string_view caller);

// Reads a hello line (without its '\n'); false when it is none.
bool parse_watch_hello(std::string_view line, int &node, std::string &caller);

// The second line a node sends: how its caller came and what they do, for
// bbs-host --who.
struct WatchStatus {
    std::string kind;     // "telnet", "web", "rlogin", ...
    std::string address;  // "127.0.0.1:4000", or "local"
    long long since = 0;  // when the node took the caller, seconds since 1970
    long long idle = 0;   // seconds since the caller's last key
    std::string module;   // the module running, or empty
    // The node keeps its caller for their return by name when the line
    // drops (they logged on as a caller of the users file and --resume is
    // on).
    bool kept = false;
    long long away = -1;  // seconds since the caller's line dropped; -1: they are on
    // The SHA-256 in hex of the resume token the caller's page holds, by
    // which it comes back (board/link/resume_token.h); empty: none.
    std::string token = {};
};

// The status line, '\n' included; tabs and control bytes in values are
// sent as '?'.
std::string watch_status_line(const WatchStatus &status);
// Reads a status line (without its '\n'); false when it is none.
bool parse_watch_status(std::string_view line, WatchStatus &status);

// What a node says first: its hello, then its status line.
struct WatchGreeting {
    int node = 0;
    std::string caller;
    WatchStatus status;
};

// Reads a node's two opening lines on fd within 5 s into greeting, and what
// came after them into rest; false when they do not come or are not these.
bool read_watch_greeting(int fd, WatchGreeting &greeting, std::string &rest);

// What a watcher may send first instead of keys: a NUL, then one command
// line.  "kick TEXT" ends the call, telling the caller TEXT; "watch" says
// the watcher is a spy (its keys follow), logged as one from then on.  A
// watcher that only reads the greeting (--who) or sends a command is not
// logged as a spy.
inline constexpr char kWatchCommand = '\0';
inline constexpr std::string_view kKickCommand = "kick ";
inline constexpr std::string_view kWatchAnnounce = "watch";

}  // namespace kelmo
