#include "board/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace kelmo {
namespace {

// Only one terminal is ever raw at a time; the signal handler needs these
// outside any object.
int saved_fd = -1;
termios saved_mode;
const int kRestoringSignals[] = {SIGTERM, SIGINT, SIGQUIT};

void restore_and_reraise(int signal_number)
{
    if (saved_fd >= 0) tcsetattr(saved_fd, TCSAFLUSH, &saved_mode);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd)
{
    termios mode;
    if (saved_fd >= 0 || !isatty(fd) || tcgetattr(fd, &mode) != 0) return;
    saved_mode = mode;
    cfmakeraw(&mode);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    saved_fd = fd;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int s : kRestoringSignals) sigaction(s, &action, nullptr);
    active_ = tcsetattr(fd, TCSAFLUSH, &mode) == 0;
}

RawTerminal::~RawTerminal()
{
    if (!active_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_mode);
    for (int s : kRestoringSignals) ::signal(s, SIG_DFL);
    saved_fd = -1;
}

}  // namespace kelmo
