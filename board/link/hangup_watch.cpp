#include "board/link/hangup_watch.h"

namespace kelmo {
namespace {

volatile sig_atomic_t caught_signal = 0;

void note_signal(int signal_number) { caught_signal = signal_number; }

}  // namespace

std::string hangup_reason(int signal_number)
{
    if (signal_number == kBoardStopSignal) return "board stopped";
    return signal_number == SIGHUP ? "SIGHUP" : signal_number == SIGTERM ? "SIGTERM" : "signal";
}

HangupWatch::HangupWatch()
{
    caught_signal = 0;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, kBoardStopSignal);
    sigprocmask(SIG_BLOCK, &block, &old_mask_);
    wait_mask_ = old_mask_;
    sigdelset(&wait_mask_, SIGHUP);
    sigdelset(&wait_mask_, SIGTERM);
    sigdelset(&wait_mask_, kBoardStopSignal);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, &old_hup_);
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(kBoardStopSignal, &action, &old_stop_);
}

HangupWatch::~HangupWatch()
{
    // Unblocked first, so a signal still pending is only noted.
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(kBoardStopSignal, &old_stop_, nullptr);
}

int HangupWatch::caught() const { return caught_signal; }

}  // namespace kelmo
