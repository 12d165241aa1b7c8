// Keys the sysop types at the host's own terminal (xterm-like terminals and
// the Linux console), turned into the PC key codes modules know: a scan code
// in the high byte, 0 in the low byte.  Every event keeps the bytes it came
// from, so a key nobody wants can be passed on as typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo {

struct ConsoleKey {
    uint16_t key;       // 0: not a key, just bytes to pass on
    std::string bytes;  // as typed
    friend bool operator==(const ConsoleKey &, const ConsoleKey &) = default;
};

// An escape sequence longer than this is given up as plain bytes.
inline constexpr std::size_t kMaxConsoleSequence = 16;

class ConsoleKeyDecoder {
public:
    // Decodes bytes, appending events to out in the order typed.  A byte
    // outside any sequence is one event of its own; a sequence is one event,
    // known (cursor, Home, End, PgUp, PgDn, F1 to F10, Shift+F1, Alt+letter)
    // or not, never split.  A sequence broken off by a byte that cannot
    // belong to it is given out whole as bytes, and that byte is decoded
    // afresh.  Part of a sequence at the end of bytes waits for more.
    void push(std::string_view bytes, std::vector<ConsoleKey> &out);
    // Nothing came for a while: a waiting lone Escape or unfinished sequence
    // goes out as bytes, except Escape "O", which is then Alt+O.
    void idle(std::vector<ConsoleKey> &out);
    // True while part of a sequence waits: call idle after a short pause.
    bool pending() const { return !held_.empty(); }

private:
    void take(char c, std::vector<ConsoleKey> &out);
    void give_out_held(std::vector<ConsoleKey> &out);

    std::string held_;  // an unfinished sequence, Escape first
};

}  // namespace kelmo
