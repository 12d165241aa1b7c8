#include <unistd.h>

#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/terminal_mode.h"

namespace kelmo {

int serve_local(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                const std::string &charset)
{
    RawTerminal raw(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(STDIN_FILENO, STDOUT_FILENO, &watch);
    Charset chosen = forced_charset(charset).value_or(
        isatty(STDOUT_FILENO) ? locale_charset() : kind.default_charset);
    CharsetLink link(fd_link, chosen);
    RunConfig run = config;
    run.session.terminal = stdio_terminal(kind);
    return run_watched(run, arrival, link, fd_link.waiter(), {}, !config.run_dir.empty(), false);
}

}  // namespace kelmo
