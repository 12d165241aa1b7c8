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

// The set for the caller, and how it was chosen for the log: as told, by
// the terminal type when it says, else by asking the terminal.  Nothing
// when the caller went away meanwhile.
std::optional<Charset> choose_charset(const CallerKind &kind, TelnetLink &telnet,
                                      CharsetProbe &probe, const std::string &charset,
                                      std::string &note)
{
    if (auto set = forced_charset(charset)) {
        note += ", charset " + std::string(charset_name(*set)) + " (as told)";
        return *set;
    }
    if (!kind.negotiates || charset == "probe") return probed_charset(probe, note);
    bool ok = true;
    auto type = telnet.terminal_type(kTerminalTypeWait, ok);
    if (!ok) return std::nullopt;
    const std::optional<Charset> by_type = type ? terminal_type_charset(*type) : std::nullopt;
    const std::string told = type ? "terminal type " + in_quotes(*type) : "no terminal type";
    if (!by_type) return probed_charset(probe, note, told);
    note += ", charset " + std::string(charset_name(*by_type)) + " (" + told + ")";
    return by_type;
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
    CharsetProbe probe(telnet);
    const std::optional<Charset> chosen = choose_charset(kind, telnet, probe, charset, note);
    if (!chosen) return 0;  // gone before the session began
    CharsetLink link(probe, *chosen);
    auto run = identify(config, link, arrival.info);
    if (!run) return 0;
    run->session.terminal = {std::string(kind.name), telnet.told_terminal_type(),
                             [&telnet, told = arrival.info] {
                                 const auto window = telnet.window();
                                 return window.first != 0 ? window : std::pair(told.columns, told.rows);
                             }};
    return run_watched(*run, arrival, link, fd_link.waiter(), {note}, true, console);
}

}  // namespace kelmo
