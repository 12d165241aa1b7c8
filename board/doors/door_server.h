// Door servers: a door that is another board or game server, reached over
// rlogin or telnet for the door's time, the caller's keys and the server's
// output passed through as a door's are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/charset.h"
#include "board/doors/run_door.h"
#include "board/fd.h"
#include "board/problem.h"

namespace kelmo {

struct DoorServer {
    enum class Protocol { rlogin, telnet } protocol = Protocol::rlogin;
    std::string host;
    uint16_t port = 0;
    // rlogin's handshake, as templates: %u the caller's name, %p the
    // secret, %n the node, %% a percent sign.  terminal empty: "ansi" for
    // a door read in the PC set, the caller's terminal type for UTF-8.
    std::string client_user = "%u";
    std::string server_user = "%u";
    std::string terminal;
    bool server_user_first = false;  // some servers want the password first
    std::string secret;              // a file only the board's user may read; empty: none

    std::string url() const;  // "rlogin://HOST:PORT"
};

// A NAME.connect value: rlogin://HOST:PORT or telnet://HOST:PORT (an IPv6
// address in brackets), or why it is none.
Result<DoorServer> parse_door_server(std::string_view url);

// The password in file: its first line.  Refused unless it is a regular
// file of the board's user that nobody else may read or write.
Result<std::string> read_door_secret(const std::string &file);

// A template with the caller's values put in; fails on an unknown %x or a
// %p without a secret.
struct ServerValues {
    std::string name, node, secret;
    bool has_secret = false;
};
Result<std::string> fill_server_template(std::string_view text, const ServerValues &values);

// rlogin's opening: NUL, client user, NUL, server user, NUL, terminal/speed, NUL.
std::string rlogin_hello(const DoorServer &server, const std::string &client, const std::string &user,
                         const std::string &terminal);

// How a door server's run ended.
enum class ServerEnding { server_closed, door_time, caller_gone };

struct ServerRun {
    const DoorServer *server = nullptr;
    Charset charset = Charset::cp437;   // what the server writes
    std::string hello;                  // rlogin: the opening to send
    std::string terminal_type;          // telnet: told when asked
    const CallerTerminal *terminal = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Connects to the server (within a few seconds), or why it cannot be
// reached.
Result<Fd> connect_door_server(const DoorServer &server);

// Relays the caller and the server until one hangs up or the deadline.
ServerEnding relay_door_server(DoorSession &session, Fd &socket, const ServerRun &run);

}  // namespace kelmo
