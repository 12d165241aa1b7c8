#include <unistd.h>

#include "board/activity_log.h"
#include "board/quoted.h"
#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/link/telnet_link.h"
#include "board/terminal_mode.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kTerminalTypeWait{1};

// The host's own terminal is the sysop's: a terminal both ways, and the
// caller is on another descriptor.
bool sysop_terminal(int caller_fd)
{
    return caller_fd != STDIN_FILENO && caller_fd != STDOUT_FILENO && isatty(STDIN_FILENO) &&
           isatty(STDOUT_FILENO);
}

// The set for the caller, and how it was chosen for the log.
Charset choose_charset(const CallerKind &kind, TelnetLink &telnet, const std::string &charset,
                       std::string &note)
{
    if (auto set = forced_charset(charset)) {
        note += ", charset " + std::string(charset_name(*set)) + " (as told)";
        return *set;
    }
    if (!kind.negotiates) {
        note += ", charset " + std::string(charset_name(kind.default_charset)) + " (" +
                std::string(kind.name) + ")";
        return kind.default_charset;
    }
    bool ok = true;
    auto type = telnet.terminal_type(kTerminalTypeWait, ok);
    const Charset chosen = type ? terminal_charset(*type) : kind.default_charset;
    note += ", charset " + std::string(charset_name(chosen)) +
            (type ? " (terminal type " + in_quotes(*type) + ")" : " (no terminal type)");
    return chosen;
}

}  // namespace

int serve_telnet(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset)
{
    const bool console = arrival.local_console && sysop_terminal(arrival.fd);
    std::optional<RawTerminal> raw;
    if (console) raw.emplace(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(arrival.fd, arrival.fd, &watch);
    TelnetLink telnet(fd_link, kind.negotiates ? TelnetCodec::Mode::negotiate
                                               : TelnetCodec::Mode::passive);
    std::string note = arrival_note(kind, arrival);
    CharsetLink link(telnet, choose_charset(kind, telnet, charset, note));
    auto run = identify(config, link, arrival.info);
    if (!run) return 0;
    run->session.terminal = {std::string(kind.name), arrival.fd, telnet.told_terminal_type(),
                             [&telnet] { return telnet.window(); }};
    return run_watched(*run, arrival, link, fd_link.waiter(), {note}, true, console);
}

}  // namespace kelmo
