// Building a caller's link stack: the pieces every caller kind shares (the
// character set, who the caller is, the node's watch on top) and each
// kind's builder, one file each in this folder.  Callers on sockets have
// their screen offered on the node's watch socket in config.run_dir (a
// problem with it is said on standard error and the caller served without);
// the local terminal's caller only when a run directory is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/connections/caller_kinds.h"
#include "board/link/charset_probe.h"
#include "board/link/fd_link.h"

namespace kelmo {

// The caller on this process's terminal (raw mode for the session), or on
// standard input and output when they are not a terminal; charset auto
// picks the terminal's locale.  local.cpp.
int serve_local(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                const std::string &charset);

// A door's caller on standard input and output (a terminal the BBS made
// for them, or pipes): raw mode when a terminal, no telnet (the BBS did
// it), the screen offered on the watch socket.  stdio_door.cpp.
int serve_stdio_door(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                     const std::string &charset);

// A telnet caller on arrival.fd.  When the kind negotiates, the host offers
// its options and, with charset auto, waits up to 1 s for the terminal type
// to choose the character set; else (a door: the BBS negotiated already)
// it only decodes, sends nothing of its own and uses the kind's set.
// telnet.cpp.
int serve_telnet(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset);

// A caller relayed by a front (a browser's, by the web front): bare bytes
// both ways on arrival.fd, no telnet; the terminal type the front was told
// picks the set with charset auto, else the kind's.  relayed.cpp.
int serve_relayed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                  const std::string &charset);
// The same, for a front that also tells the caller's window changes among
// the bytes (board/net/relay_frames.h, the SSH front): taken out, and the
// latest window is the session's.  relayed.cpp.
int serve_framed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset);

// Asks the caller's terminal which set it shows (charset_probe.h) and adds
// ", charset SET (why)" to note, why being said after before when given
// ("terminal type \"x\"; probe: column 2").  Nothing when the caller went.
std::optional<Charset> probed_charset(CharsetProbe &probe, std::string &note,
                                      const std::string &before = "");

// An rlogin caller on arrival.fd, from a board the listener trusts: the
// handshake (within 10 s) names the caller, who is then checked as a
// front's callers are, and their terminal, which picks the set with
// charset auto.  rlogin.cpp.
int serve_rlogin(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset);

// The caller on this process's standard input and output, as doors are
// told of it: $TERM and the terminal's window.
CallerTerminal stdio_terminal(const CallerKind &kind);

// How the caller came, for the log: "telnet caller from 127.0.0.1:4000".
std::string arrival_note(const CallerKind &kind, const Arrival &arrival);

// config with the caller's identity: the name a front vouched for, else
// the one they log on with when a users file is given, else config's own.
// Nothing when they did not log on or were turned away (logged, and the
// caller told why: a name the board does not take, or a users file it
// cannot read).
std::optional<RunConfig> identify(const RunConfig &config, CallerLink &link,
                                  const CallerInfo &info);

// The session over link with the node's watch layer on top: the caller's
// screen offered on the watch socket when offer is set, and shown on the
// local console when console is; spies are told how the caller came.  The
// transport's waits (waiter) end when a watcher has something.
int run_watched(const RunConfig &config, const Arrival &arrival, CallerLink &link,
                Waiter &waiter, std::vector<std::string> notes, bool offer, bool console);

}  // namespace kelmo
