#include "board/connections/caller_kinds.h"

#include <stdexcept>

#include "board/connections/stack.h"

namespace kelmo {

// Each kind's builder of the caller's link stack, defined in its file here.

// The caller on this process's terminal (raw mode for the session), or on
// standard input and output when they are not a terminal; charset auto
// picks the terminal's locale.  local.cpp.
int serve_local(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                const std::string &charset);

// A door's caller on standard input and output (a terminal the BBS made
// for them, or pipes): raw mode when a terminal, no telnet (the BBS did
// it), the screen offered on the watch socket.  stdio_door.cpp.
int serve_stdio_door(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                     const std::string &charset);

// A telnet caller on arrival.fd.  When the kind negotiates, the host offers
// its options and, with charset auto, waits up to 1 s for the terminal type
// to choose the character set; else (a door: the BBS negotiated already)
// it only decodes, sends nothing of its own and uses the kind's set.
// telnet.cpp.
int serve_telnet(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset);

// A caller relayed by a front (a browser's, by the web front): bare bytes
// both ways on arrival.fd, no telnet; the terminal type the front was told
// picks the set with charset auto, else the kind's.  relayed.cpp.
int serve_relayed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                  const std::string &charset);
// The same, for a front that also tells the caller's window changes among
// the bytes (board/net/relay_frames.h, the SSH front): taken out, and the
// latest window is the session's.  relayed.cpp.
int serve_framed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset);

// An rlogin caller on arrival.fd, from a board the listener trusts: the
// handshake (within 10 s) names the caller, who is then checked as a
// front's callers are, and their terminal, which picks the set with
// charset auto.  rlogin.cpp.
int serve_rlogin(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset);

namespace {

// An option's addresses as given: a repeatable one's each, a front's one
// when it was given.
std::vector<std::string> given(const std::vector<std::string> &each) { return each; }
std::vector<std::string> given(const std::string &one)
{
    return one.empty() ? std::vector<std::string>() : std::vector<std::string>{one};
}

template <auto Field>
std::vector<std::string> addresses(const Options &o)
{
    return given(o.*Field);
}

// The local terminal's set is its locale's when it is a terminal.
constexpr CallerKind kKinds[] = {
    {"local", "local caller", serve_local, Charset::cp437, false, false},
    {"telnet", "telnet caller", serve_telnet, Charset::cp437, true, true, addresses<&Options::listen>},
    {"door", "door caller", serve_telnet, Charset::cp437, false, true, nullptr, true},
    {"stdio door", "door caller", serve_stdio_door, Charset::cp437, false, false, nullptr, true},
    {"web", "web caller", serve_relayed, Charset::utf8, false, true, addresses<&Options::web>},
    {"ssh", "SSH caller", serve_framed, Charset::cp437, false, true, addresses<&Options::ssh>},
    {"rlogin", "rlogin caller", serve_rlogin, Charset::cp437, false, true, addresses<&Options::rlogin>, true},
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

std::string listening_text(const Options &o)
{
    std::string text;
    for (const CallerKind &kind : kKinds) {
        if (kind.listened == nullptr) continue;
        for (const std::string &address : kind.listened(o))
            if (!address.empty()) text += (text.empty() ? "" : ", ") + std::string(kind.name) + " " + address;
    }
    return text;
}

bool callers_are_user(const Options &o)
{
    if (!o.users_file.empty()) return false;
    if (o.mode != Mode::listener) return true;
    for (const CallerKind &kind : kKinds)
        if (kind.listened != nullptr && !kind.named_on_arrival && !kind.listened(o).empty()) return true;
    return false;
}

}  // namespace kelmo
