// Building a caller's link stack: the pieces every caller kind shares (the
// character set, who the caller is, the node's watch on top); each kind's
// builder is in a file of its own in this folder, declared at its row in
// caller_kinds.cpp.  Callers on sockets have their screen offered on the
// node's watch socket in config.run_dir (a problem with it is said on
// standard error and the caller served without); the local terminal's
// caller only when a run directory is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/connections/caller_kinds.h"
#include "board/link/charset_probe.h"
#include "board/link/fd_link.h"
#include "board/link/resumable_link.h"

namespace kelmo {

// Asks the caller's terminal which set it shows (charset_probe.h) and adds
// ", charset SET (why)" to note, why being said after before when given
// ("terminal type \"x\"; probe: column 2").  Nothing when the caller went.
std::optional<Charset> probed_charset(CharsetProbe &probe, std::string &note,
                                      const std::string &before = "");

// The caller on this process's standard input and output, as doors are
// told of it: $TERM and the terminal's window (told's, where the
// terminal has none).
CallerTerminal stdio_terminal(const CallerKind &kind, const CallerInfo &told = {});

// Picks the caller's character set, asking the terminal through probe when
// it must, and adds what the log says of it to notes; nothing when the
// caller went while asked.
using PickCharset =
    std::function<std::optional<Charset>(CharsetProbe &probe, std::vector<std::string> &notes)>;

// The caller on this process's standard input and output (the local
// terminal's, or a door's): raw mode while a terminal, the hang-up signals
// watched, the set pick chooses, and the session watched, its screen
// offered when offer is set.  0 when the caller went before it began.
int serve_on_stdio(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                   bool offer, const PickCharset &pick);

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

// The same for a caller the node keeps when their line drops
// (config.resume, a caller known again): the session over a ResumableLink
// on line, lines handed back made by make; the screen always offered, as
// the way back is the watch socket.
int run_resumable(const RunConfig &config, const Arrival &arrival,
                  std::unique_ptr<ResumableLink::Line> line, ResumableLink::MakeLine make,
                  const HangupWatch *hangups, std::vector<std::string> notes, bool console);

// A line handed back, of the kind it says (telnet, ssh, web, rlogin):
// telnet.cpp, relayed.cpp, rlogin.cpp.
Result<std::unique_ptr<ResumableLink::Line>> telnet_line(Fd fd, const ReturningLine &told,
                                                        const HangupWatch &watch);
Result<std::unique_ptr<ResumableLink::Line>> relayed_line(Fd fd, const ReturningLine &told,
                                                         const HangupWatch &watch);
Result<std::unique_ptr<ResumableLink::Line>> rlogin_line(Fd fd, const ReturningLine &told,
                                                        const HangupWatch &watch);
// Makes any of those.
ResumableLink::MakeLine returning_line(const HangupWatch &watch);

// Offers a kept caller on link the node kept for them, if any, and hands
// arrival's line to it when they go back (arrival.handed_on told); true
// when this call is done (handed back, or the caller left while asked).
bool offer_return_here(const RunConfig &config, CallerLink &link, const Arrival &arrival, const ReturningLine &line);

// The session of a caller identified on line: one the node keeps
// (keep and keeps_caller) is first offered a node kept for them when they
// logged on, and then kept for their own return; any other is watched as
// run_watched does.
// offered: the arrival handed on when they go back; served: the one the
// session is of (the same, unless a handshake named the caller).
int run_line(RunConfig &run, std::string_view kind, const Arrival &offered, const Arrival &served,
             std::unique_ptr<ResumableLink::Line> line, Charset chosen, const std::string &type,
             const HangupWatch &watch, std::string note, bool console, bool keep = true);

// Whether the node keeps this caller on line for their return: one known
// again when they log on again, or whose page holds a resume token.
inline bool keeps_caller(const RunConfig &config, const ResumableLink::Line &line)
{
    return config.resume.count() > 0 && (config.known_again || line.token() != nullptr);
}

}  // namespace kelmo
