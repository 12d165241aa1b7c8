// SIGHUP and SIGTERM end a node's session as a hang-up: in order, nothing
// stored that the caller had not confirmed; so does kBoardStopSignal, which
// the listener sends its nodes when the board stops.  The signals stay
// blocked except while a link waits, so a wait and the signal cannot race.
#pragma once

#include <signal.h>

#include <string>

namespace kelmo {

// The listener's word to its nodes that the board is going down.
inline constexpr int kBoardStopSignal = SIGUSR1;

// Why a session ended on signal_number, for the log: "SIGHUP", "SIGTERM",
// "board stopped".
std::string hangup_reason(int signal_number);

class HangupWatch {
public:
    // Blocks SIGHUP, SIGTERM and kBoardStopSignal and catches them; the old mask and handlers
    // come back when this is destroyed.  One at a time per process.
    HangupWatch();
    ~HangupWatch();
    HangupWatch(const HangupWatch &) = delete;
    HangupWatch &operator=(const HangupWatch &) = delete;

    // The mask to wait under (ppoll): the three signals let through.
    const sigset_t *wait_mask() const { return &wait_mask_; }
    // The signal caught, or 0.
    int caught() const;

private:
    sigset_t old_mask_;
    sigset_t wait_mask_;
    struct sigaction old_hup_, old_term_, old_stop_;
};

}  // namespace kelmo
