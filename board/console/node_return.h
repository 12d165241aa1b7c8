// A caller coming back to the node their line dropped from: the node is
// found by its watch socket (the same caller, a node that keeps its
// callers), the caller asked, and their new connection handed to it as a
// descriptor with what is known of it.  The node checks the name itself;
// the board's user alone may connect to its sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/link/caller_link.h"
#include "board/link/resumable_link.h"

namespace kelmo {

// The command line (without the leading NUL) that hands a line back, and
// its reading.  Tabs and control bytes in values are sent as '?'.  A
// resume token goes only this way, to the node (which keeps no more than
// its digest), and is never logged.
inline constexpr std::string_view kReturnCommand = "return";
std::string return_command(const ReturningLine &line);
bool parse_return_command(std::string_view line, ReturningLine &out);
// What the node answers: ok, or why not.
inline constexpr std::string_view kReturnTaken = "taken\n";

// Sends bytes on the Unix socket sock with fd passed beside them; false
// when it cannot.
bool send_with_fd(int sock, std::string_view bytes, int fd);
// Reads what came on sock into in, taking a descriptor passed beside it
// into passed (one kept; any others closed).  recv's result.
long receive_with_fd(int sock, char *buffer, size_t size, Fd &passed);

// The node in run_dir other than own that keeps line's caller for their
// return on it (the one whose page was given line.token, when it is set),
// or nothing.
std::optional<int> node_kept_for(const std::string &run_dir, const ReturningLine &line, int own);

inline constexpr std::string_view kReturnQuestion =
    "Press Enter to go back, or N for a new call.";

enum class Returned { handed, new_call, gone };

// Asks the caller on link whether to go back to the node kept for them in
// run_dir, and hands fd to it when they do: handed (this call's process
// is done), new_call (they said N, or the node could not take them: said
// and logged), gone (they left while asked).
Returned offer_return(CallerLink &link, ActivityLog &log, const std::string &run_dir, int own,
                      int fd, const ReturningLine &line);

// Hands fd, without asking, to the node whose caller's page was given
// line.token (the token is the proof): true when handed, false for a new
// call (no node holds the token, or it could not take the line: logged).
bool return_by_token(ActivityLog &log, const std::string &run_dir, int own, int fd, const ReturningLine &line);

}  // namespace kelmo
