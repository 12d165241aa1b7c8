/*
 * Works in two passes through start_again_with_node_tunables, told apart by a marker variable. The
 * first sets the variables, notes in the marker which ones it set, and runs the program again. The
 * second finds the marker, undoes just what was noted and returns to the normal start.
 */
#include "board/nodes/node_tunables.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kelmo {
namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
// Set only for the start again, so that it knows to put the environment back:
// what it added, t for the tunables, b for LD_BIND_NOW.
constexpr char kStartedAgain[] = "KELMO_NODE_TUNABLES";
constexpr char kTunablesMark[] = "t", kBindMark[] = "b";
constexpr char kBindNow[] = "LD_BIND_NOW";

void set_or_unset(const char *name, const std::optional<std::string> &value)
{
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

}  // namespace

std::optional<std::string> tunables_for_nodes(const char *now)
{
    if (now == nullptr || *now == '\0') return std::string(kNodeTunables);
    if (std::string_view(now).find("glibc.malloc.tcache_count=") != std::string_view::npos)
        return std::nullopt;
    // Settings are joined by colons: "x=1" becomes "x=1:glibc.malloc.tcache_count=0", and
    // tunables_as_given cuts that ending off again.
    return std::string(now) + ":" + std::string(kNodeTunables);
}

std::optional<std::string> tunables_as_given(std::string_view now)
{
    if (now == kNodeTunables) return std::nullopt;
    const std::string added = ":" + std::string(kNodeTunables);
    if (now.ends_with(added)) now.remove_suffix(added.size());
    return std::string(now);
}

void start_again_with_node_tunables(char **argv)
{
    const char *now = getenv(kTunables);
    const std::optional<std::string> given = now ? std::optional<std::string>(now) : std::nullopt;
    if (const char *added = getenv(kStartedAgain)) {
        // ps would show the listener and its nodes as "exe".
        const std::string_view path = argv[0] != nullptr ? argv[0] : "";
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole of argv[0] is
        // the name.
        prctl(PR_SET_NAME, std::string(path.substr(path.rfind('/') + 1)).c_str());
        // Worked out before the marker is unset, since added points into the environment.
        const bool bound_here = std::string_view(added).find(kBindMark) != std::string_view::npos;
        if (std::string_view(added).find(kTunablesMark) != std::string_view::npos)
            set_or_unset(kTunables, given ? tunables_as_given(*given) : std::nullopt);
        unsetenv(kStartedAgain);
        if (bound_here) unsetenv(kBindNow);
        return;
    }
    const std::optional<std::string> wanted = tunables_for_nodes(now);
    const bool bind = getenv(kBindNow) == nullptr;
    if (!wanted && !bind) return;
    setenv(kStartedAgain, (std::string(wanted ? kTunablesMark : "") + (bind ? kBindMark : "")).c_str(), 1);
    if (wanted) setenv(kTunables, wanted->c_str(), 1);
    if (bind) setenv(kBindNow, "1", 1);
    // Returns only on failure; the lines below then put the environment back from given, a copy
    // that setenv cannot change.
    execv("/proc/self/exe", argv);
    unsetenv(kStartedAgain);
    if (bind) unsetenv(kBindNow);
    set_or_unset(kTunables, given);
}

}  // namespace kelmo
