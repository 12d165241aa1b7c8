#include "board/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

namespace kelmo {
namespace {

// Only one terminal is ever raw at a time; the signal handlers need these
// outside any object.
int saved_fd = -1;
termios saved_mode;
termios raw_mode;
const int kEndingSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS,
                              SIGFPE,  SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
struct sigaction previous[std::size(kEndingSignals)];
struct sigaction previous_stop, previous_continue;

// Plain colours and a visible cursor, as the shell expects the terminal.
const char kPlain[] = "\x1b[0m\x1b[?25h";

// Safe in a signal handler.
void give_back()
{
    if (saved_fd < 0) return;
    ssize_t ignored = write(saved_fd, kPlain, sizeof kPlain - 1);
    (void)ignored;
    tcsetattr(saved_fd, TCSAFLUSH, &saved_mode);
}

void restore_and_reraise(int signal_number)
{
    give_back();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void restore_and_stop(int)
{
    give_back();
    ::raise(SIGSTOP);
}

void raw_again(int)
{
    if (saved_fd >= 0) tcsetattr(saved_fd, TCSAFLUSH, &raw_mode);
}

void install(int signal_number, void (*handler)(int), struct sigaction *old)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, old);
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
    raw_mode = mode;
    saved_fd = fd;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        install(kEndingSignals[i], restore_and_reraise, &previous[i]);
    install(SIGTSTP, restore_and_stop, &previous_stop);
    install(SIGCONT, raw_again, &previous_continue);
    raw_ = tcsetattr(fd, TCSAFLUSH, &mode) == 0;
    if (!raw_) release();  // nothing to restore: the handlers go too
}

RawTerminal::~RawTerminal() { release(); }

void RawTerminal::release()
{
    if (saved_fd != fd_) return;
    if (raw_) give_back();
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &previous[i], nullptr);
    sigaction(SIGTSTP, &previous_stop, nullptr);
    sigaction(SIGCONT, &previous_continue, nullptr);
    saved_fd = -1;
    raw_ = false;
}

}  // namespace kelmo
