#include "board/connections/caller_kinds.h"

#include <stdexcept>

#include "board/connections/stack.h"

namespace kelmo {
namespace {

// The local terminal's set is its locale's when it is a terminal.
constexpr CallerKind kKinds[] = {
    {"local", "local caller", serve_local, Charset::cp437, false, false},
    {"telnet", "telnet caller", serve_telnet, Charset::cp437, true},
    {"door", "door caller", serve_telnet, Charset::cp437, false},
    {"stdio door", "door caller", serve_stdio_door, Charset::cp437, false, false},
    {"web", "web caller", serve_relayed, Charset::utf8, false},
    {"ssh", "SSH caller", serve_framed, Charset::cp437, false},
    {"rlogin", "rlogin caller", serve_rlogin, Charset::cp437, false},
};

}  // namespace

const CallerKind *find_caller_kind(std::string_view name)
{
    for (const CallerKind &kind : kKinds)
        if (kind.name == name) return &kind;
    return nullptr;
}

int serve_caller(const RunConfig &config, const Arrival &arrival, const std::string &charset)
{
    const CallerKind *kind = find_caller_kind(arrival.info.kind);
    if (kind == nullptr) throw std::invalid_argument("no such caller kind: " + arrival.info.kind);
    return kind->serve(*kind, config, arrival, charset);
}

}  // namespace kelmo
