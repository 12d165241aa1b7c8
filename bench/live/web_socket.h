// The WebSocket protocol as the benchmarks' callers of the web front speak
// it: the upgrade request and its answer, the server's frames decoded from
// pushed bytes, and a caller's own (masked) frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmo::bench {

// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
std::string new_key();

// The Sec-WebSocket-Accept a server must answer key with.
std::string web_socket_accept(std::string_view key);

// A GET /ws upgrade to 127.0.0.1:port from the board's own page, with key.
std::string upgrade_request(int port, std::string_view key);

// Whether an answer's head (up to its blank line) switches protocols with
// the accept that key asks for.
bool upgrade_accepted(std::string_view head, std::string_view key);

// The size of the whole frame bytes start with; 0 while it is unfinished.
size_t frame_size(std::string_view bytes);

// One binary frame from a caller, masked as a client must.
std::string client_frame(std::string_view payload, uint32_t mask = 0x5a17c3e9);

// A server's frames, pushed as they arrive in pieces of any size: the
// payloads of data frames appended to what push is given.
class FrameDecoder {
public:
    enum class State { open, closed, broken };
    // Decodes bytes, appending data payloads to out; closed once a close
    // frame came, broken on a frame a server must not send (masked,
    // reserved bits).
    State push(std::string_view bytes, std::string &out);
    long frames() const { return frames_; }

private:
    // Decodes the whole frames bytes starts with; how many bytes they took.
    size_t decode(std::string_view bytes, std::string &out);

    std::string pending_;  // an unfinished frame
    long frames_ = 0;
    State state_ = State::open;
};

}  // namespace kelmo::bench
