/*
 * Runs a program with a pseudo-terminal as its controlling terminal and talks to it through the
 * master side. Typed bytes are written to the master, and read_some appends what the program shows
 * to output_, which wait_for searches. Output is read only during wait_for and wait_exit. hang_up
 * sets the master to -1 and reaping sets the pid to -1, which tells the destructor what is left to
 * clean up.
 */
#include "tests/support/pty_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelmo::test {

pid_t spawn_on_pty(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   int &master, int columns, int rows)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // forkpty gives the child the terminal as its standard input, output and error, already sized,
    // so the program's first size query gets the requested values.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        for (const std::string &entry : env) putenv(const_cast<char *>(entry.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// master_ is declared before pid_, so its default of -1 is set before spawn_on_pty stores the
// descriptor there. In the other order the default would overwrite it.
PtyProcess::PtyProcess(const std::vector<std::string> &argv, int columns, int rows)
    : pid_(spawn_on_pty(argv, {}, master_, columns, rows)) {}

PtyProcess::~PtyProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyProcess::type(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        // An interrupted write leaves done unchanged and is tried again from the same byte.
        if (n < 0 && errno != EINTR) throw std::runtime_error("write to pty failed");
        if (n > 0) done += static_cast<size_t>(n);
    }
}

void PtyProcess::hang_up()
{
    close(master_);
    // The -1 makes later reads report the end and keeps the destructor from closing a number that
    // may have been reused.
    master_ = -1;
}

termios PtyProcess::mode() const
{
    // On Linux the master reports the settings the program made on its own side of the terminal.
    termios mode{};
    if (tcgetattr(master_, &mode) != 0) throw std::runtime_error("tcgetattr on pty failed");
    return mode;
}

void PtyProcess::send_signal(int signal_number) { kill(pid_, signal_number); }

void PtyProcess::resize(int columns, int rows)
{
    // winsize takes rows first, the reverse of the parameters: resize(100, 30) gives {30, 100, 0,
    // 0}.
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
}

bool PtyProcess::read_some(std::chrono::milliseconds wait)
{
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    // A timeout returns true: nothing came, but the terminal is still usable. False is kept for
    // its end.
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<size_t>(n));
    // On Linux reading the master fails with EIO once the program's side is closed, so that error
    // counts as the end, just as zero bytes do.
    return n > 0 || (n < 0 && errno == EINTR);
}

bool PtyProcess::wait_for(const std::string &text, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (output_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!read_some(std::chrono::milliseconds(50))) return false;
    }
    return true;
}

int PtyProcess::wait_exit(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        // The child is not killed here: pid_ stays set, and the destructor ends it.
        if (std::chrono::steady_clock::now() >= end) return -1;
        read_some(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    if (master_ < 0) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Polling with no timeout picks up what the program left in the terminal just before it ended,
    // without waiting for more.
    for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<size_t>(n));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelmo::test
