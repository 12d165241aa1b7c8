#include "board/activity_log.h"
#include "board/quoted.h"
#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"

namespace kelmo {

int serve_relayed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                  const std::string &charset)
{
    HangupWatch watch;
    FdLink fd_link(arrival.fd, arrival.fd, &watch);
    std::string note = arrival_note(kind, arrival);
    const std::string &type = arrival.info.terminal_type;
    Charset chosen = kind.default_charset;
    if (auto set = forced_charset(charset)) {
        chosen = *set;
    } else if (!type.empty()) {
        chosen = terminal_charset(type);
    }
    CharsetProbe probe(fd_link);
    if (charset == "probe") {
        const auto asked = probed_charset(probe, note);
        if (!asked) return 0;
        chosen = *asked;
    } else {
        note += ", charset " + std::string(charset_name(chosen));
        if (!forced_charset(charset) && !type.empty())
            note += " (terminal type " + in_quotes(type) + ")";
    }
    CharsetLink link(probe, chosen);
    auto run = identify(config, link, arrival.info);
    if (!run) return 0;
    const CallerInfo &info = arrival.info;
    run->session.terminal = {std::string(kind.name), -1, type,
                             [&info] { return std::pair(info.columns, info.rows); }};
    return run_watched(*run, arrival, link, fd_link.waiter(), {note}, true, false);
}

}  // namespace kelmo
