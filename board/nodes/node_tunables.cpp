#include "board/nodes/node_tunables.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kelmo {
namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
// Set only for the start again, so that it knows to put the environment back.
constexpr char kStartedAgain[] = "KELMO_NODE_TUNABLES";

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
    if (getenv(kStartedAgain) != nullptr) {
        // ps would show the listener and its nodes as "exe".
        const std::string_view path = argv[0] != nullptr ? argv[0] : "";
        prctl(PR_SET_NAME, std::string(path.substr(path.rfind('/') + 1)).c_str());
        unsetenv(kStartedAgain);
        set_or_unset(kTunables, given ? tunables_as_given(*given) : std::nullopt);
        return;
    }
    const std::optional<std::string> wanted = tunables_for_nodes(now);
    if (!wanted) return;
    setenv(kStartedAgain, "1", 1);
    setenv(kTunables, wanted->c_str(), 1);
    execv("/proc/self/exe", argv);
    unsetenv(kStartedAgain);
    set_or_unset(kTunables, given);
}

}  // namespace kelmo
