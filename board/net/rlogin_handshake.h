// rlogin (RFC 1282) as pushed bytes: the opening handshake, then the
// caller's input with the client's window-size messages taken out.
// Decoders that own no descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo {

// What the client's handshake says: NUL, client user NUL, server user NUL,
// terminal/speed NUL.
struct RloginHello {
    std::string client_user;    // the name on the calling board
    std::string server_user;    // the name asked for here: the caller's
    std::string terminal_type;  // before the '/'; may be empty
    std::string speed;          // after it
};

class RloginHandshake {
public:
    enum class Status { more, done, bad };

    // Each field's limit; a longer one is refused, not cut.
    static constexpr size_t kMaxField = 64;

    // Takes bytes up to the handshake's last NUL and no further; how many
    // it took.  What follows is the caller's.
    size_t push(std::string_view bytes);
    // The connection ended (or the wait for the handshake did): a
    // handshake still open is bad, naming the field missing.
    void end();

    Status status() const { return status_; }
    const RloginHello &hello() const { return hello_; }  // when done
    const std::string &problem() const { return problem_; }  // when bad

private:
    void fail(std::string why);

    Status status_ = Status::more;
    int field_ = -1;  // -1 before the opening NUL, then 0 to 2
    std::string fields_[3];
    RloginHello hello_;
    std::string problem_;
};

// The caller's input after the handshake.  The client sends its window
// size as FF FF 's' 's' and four 16-bit numbers (rows, columns, then pixels);
// those twelve bytes are no keys and are taken out.
class RloginInput {
public:
    struct Window {
        uint16_t rows = 0;
        uint16_t columns = 0;
    };

    // The caller's bytes in bytes; a start of a window message cut off at
    // the end is held until the next push says what it was.
    std::string push(std::string_view bytes);
    // The last window size the client sent, if any.
    const std::optional<Window> &window() const { return window_; }

private:
    std::string held_;
    std::optional<Window> window_;
};

}  // namespace kelmo
