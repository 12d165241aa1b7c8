// The caller on the host's own terminal.
#include <unistd.h>

#include "board/connections/stack.h"

namespace kelmo {

int serve_local(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                const std::string &charset)
{
    // A terminal shows its locale's set; --charset probe asks it instead.
    auto pick = [&](CharsetProbe &probe, std::vector<std::string> &notes) -> std::optional<Charset> {
        const Charset set = forced_charset(charset).value_or(
            isatty(STDOUT_FILENO) ? locale_charset() : kind.default_charset);
        if (charset != "probe") return set;
        std::string note(kind.log_name);
        const std::optional<Charset> probed = probed_charset(probe, note);
        notes.push_back(note);
        return probed;
    };
    return serve_on_stdio(kind, config, arrival, config.run_dir_given, pick);
}

}  // namespace kelmo
