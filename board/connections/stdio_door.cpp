// A door's caller on standard input and output, no telnet.
#include "board/connections/stack.h"

namespace kelmo {

int serve_stdio_door(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                     const std::string &charset)
{
    // The set the BBS told, else the terminal's answer.
    auto pick = [&](CharsetProbe &probe, std::vector<std::string> &notes) {
        std::string note = std::string(kind.log_name) + " " + arrival.via;
        std::optional<Charset> chosen = forced_charset(charset);
        if (chosen) note += ", charset " + std::string(charset_name(*chosen)) + " (as told)";
        else chosen = probed_charset(probe, note);
        notes.push_back(note);
        return chosen;
    };
    return serve_on_stdio(kind, config, arrival, true, pick);
}

}  // namespace kelmo
