// The local terminal in raw mode for the length of a session: no echo, no
// line editing, no signal keys, so every key byte reaches the modules.
#pragma once

namespace kelmo {

class RawTerminal {
public:
    // Switches fd to raw mode when it is a terminal; does nothing otherwise.
    // The old mode comes back when this is destroyed, and also when the
    // process is ended by SIGTERM, SIGINT or SIGQUIT.
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
};

}  // namespace kelmo
