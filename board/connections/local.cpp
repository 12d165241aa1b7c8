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
    CharsetProbe probe(fd_link);
    std::vector<std::string> notes;
    std::optional<Charset> chosen = forced_charset(charset).value_or(
        isatty(STDOUT_FILENO) ? locale_charset() : kind.default_charset);
    if (charset == "probe") {
        std::string note(kind.log_name);
        if (!(chosen = probed_charset(probe, note))) return 0;
        notes.push_back(note);
    }
    CharsetLink link(probe, *chosen);
    RunConfig run = config;
    run.session.terminal = stdio_terminal(kind);
    run.session.terminal.charset = *chosen;
    return run_watched(run, arrival, link, fd_link.waiter(), notes, config.run_dir_given, false);
}

}  // namespace kelmo
