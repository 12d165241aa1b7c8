#include <unistd.h>

#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/terminal_mode.h"

namespace kelmo {

int serve_stdio_door(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                     const std::string &charset)
{
    RawTerminal raw(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(STDIN_FILENO, STDOUT_FILENO, &watch);
    const std::optional<Charset> told = forced_charset(charset);
    const Charset chosen = told.value_or(kind.default_charset);
    const std::string note = std::string(kind.log_name) + " " + arrival.via + ", charset " +
                             charset_name(chosen) + (told ? " (as told)" : " (door)");
    CharsetLink link(fd_link, chosen);
    RunConfig run = config;
    run.session.terminal = stdio_terminal(kind);
    return run_watched(run, arrival, link, fd_link.waiter(), {note}, true, false);
}

}  // namespace kelmo
