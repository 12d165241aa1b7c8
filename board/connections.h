// The ways a caller reaches a node, each set up as a stack of links and
// handed to run_session.  Callers on sockets have their screen offered on
// the node's watch socket in config.run_dir (a problem with it is said on
// standard error and the caller served without); the local terminal's
// caller only when a run directory is given.
#pragma once

#include <string>

#include "board/link/telnet_codec.h"
#include "board/nodes/peer_name.h"
#include "board/session_run.h"

namespace kelmo {

// The caller on this process's terminal (raw mode for the session), or on
// standard input and output when they are not a terminal.  charset is the
// --charset option: auto picks UTF-8 for a UTF-8 terminal.
int serve_local(const RunConfig &config, const std::string &charset);

// A door's caller on standard input and output (a terminal the BBS made
// for them, or the BBS's own when the caller is local): raw mode when a
// terminal, no telnet, the screen offered on the watch socket.  note, when
// not empty, says in the log how the caller came.
int serve_stdio(const RunConfig &config, const std::string &charset, const std::string &note);

// A telnet caller on the socket fd.  In negotiate mode the host offers its
// options and, with charset auto, waits up to 1 s for the terminal type to
// choose the character set; in door mode (the BBS negotiated already) it
// sends nothing of its own and uses code page 437 unless told otherwise.
// The log says "KIND from PEER" ("telnet caller from 127.0.0.1:4000").  With
// local_console, when this process's terminal is not the caller's, it shows
// the caller's screen too and takes the sysop's keys (raw mode meanwhile).
int serve_telnet(const RunConfig &config, int fd, TelnetCodec::Mode mode,
                 const std::string &charset, const std::string &kind, const std::string &peer,
                 bool local_console = false);

// A caller on a socket carrying bare bytes both ways (a browser's, relayed
// by the web front): no telnet, UTF-8 unless charset says otherwise.
int serve_plain(const RunConfig &config, int fd, const std::string &charset,
                const std::string &kind, const std::string &peer);


}  // namespace kelmo
