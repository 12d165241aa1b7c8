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
    CharsetProbe probe(fd_link);
    std::string note = std::string(kind.log_name) + " " + arrival.via;
    std::optional<Charset> chosen = forced_charset(charset);
    if (chosen) {
        note += ", charset " + std::string(charset_name(*chosen)) + " (as told)";
    } else if (!(chosen = probed_charset(probe, note))) {
        return 0;  // gone while asked
    }
    CharsetLink link(probe, *chosen);
    RunConfig run = config;
    run.session.terminal = stdio_terminal(kind);
    run.session.terminal.charset = *chosen;
    return run_watched(run, arrival, link, fd_link.waiter(), {note}, true, false);
}

}  // namespace kelmo
