// The local terminal in raw mode for the length of a session: no echo, no
// line editing, no signal keys, so every key byte reaches the modules.
#pragma once

namespace kelmo {

class RawTerminal {
public:
    // Switches fd to raw mode when it is a terminal; does nothing otherwise
    // (nor when the mode cannot be set).  The old mode comes back, with
    // attributes reset and the cursor shown, when this is destroyed, and
    // also when the process is ended by a signal that kills it (SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
    // SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU), the signal then taking its course.
    // A stop (SIGTSTP) restores the mode before stopping; SIGCONT makes the
    // terminal raw again.
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

private:
    void release();

    int fd_;
    bool raw_ = false;
};

}  // namespace kelmo
