// A program run in the background for a test (a listener, a door), with
// chosen descriptors handed down, its standard error collected, and a
// deadline on every wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelmo::test {

class HostProcess {
public:
    // Starts argv[0]; each entry of fds makes the parent's descriptor
    // (value) the child's descriptor (key).  Standard input is /dev/null
    // and standard output is collected unless fds names them.
    // env entries ("NAME=VALUE") are added to the environment.
    explicit HostProcess(const std::vector<std::string> &argv, const std::map<int, int> &fds = {},
                         const std::vector<std::string> &env = {});
    ~HostProcess();  // kills what still runs
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard error until it holds text; false at the deadline.
    bool wait_for_err(const std::string &text,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Reads standard error until done(err()) holds; false at the deadline.
    bool wait_for_err(const std::function<bool(const std::string &)> &done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20));
    void send_signal(int signal_number);
    // The exit status, or -1 when it died of a signal or had to be killed.
    int wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    const std::string &err() const { return err_; }
    const std::string &out() const { return out_; }

private:
    void drain(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int err_fd_ = -1;
    int out_fd_ = -1;
    std::string err_;
    std::string out_;
};

// The port a listener reports in "listening on ADDR:PORT", or 0.
int listening_port(const std::string &err);
// The port of kind's endpoint ("rlogin") in "listening on ADDR:PORT (KIND)".
int listening_port(const std::string &err, const std::string &kind);
// Reads host's standard error until its listening line is whole; the port,
// or 0 at the deadline.
int wait_for_listening_port(HostProcess &host,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10));
// A TCP socket listening on 127.0.0.1 at a port of the kernel's choice,
// told in port; -1 when none could be made.
int loopback_listener(int &port, int backlog = 1);
// A loopback port free a moment ago, for a peer that must be told one
// before the board starts (a load balancer in front of it).
int free_port();

}  // namespace kelmo::test
