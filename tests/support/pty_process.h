// A program run on a pseudo-terminal, as a caller at a local terminal
// would run it: the test types key bytes and waits for output with a
// deadline.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelmo::test {

// Starts argv[0] on a new pseudo-terminal, 80x25 unless told, with env's
// "NAME=value" entries added to its environment; its pid, and the
// terminal's other side in master.
pid_t spawn_on_pty(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   int &master, int columns = 80, int rows = 25);

class PtyProcess {
public:
    // Starts argv[0] on a new pseudo-terminal, 80x25 unless told.
    explicit PtyProcess(const std::vector<std::string> &argv, int columns = 80, int rows = 25);
    ~PtyProcess();
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;

    pid_t pid() const { return pid_; }
    void type(const std::string &bytes);
    // Closes the terminal, as a caller hanging up.
    void hang_up();
    // The terminal's present mode, as the program set it.
    termios mode() const;
    void send_signal(int signal_number);
    // Resizes the terminal, as a caller resizing their window (the program
    // gets SIGWINCH).
    void resize(int columns, int rows);
    // Reads until what the program wrote contains text; false at the deadline.
    bool wait_for(const std::string &text,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Waits for the program to end; its exit status, or -1 when it had to be
    // killed at the deadline or died of a signal.
    int wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    const std::string &output() const { return output_; }

private:
    bool read_some(std::chrono::milliseconds wait);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace kelmo::test
