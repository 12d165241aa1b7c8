/*
 * Runs a program as a child with its output and errors caught through pipes, and finds the port it
 * says it listens on. Output is read only while a wait is running, through drain, and piles up in
 * two strings that later waits search from the start. The process number is set to -1 once the
 * child is reaped, and each pipe's descriptor once it is closed, so the destructor can be run at
 * any stage.
 */
#include "tests/support/host_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace kelmo::test {

HostProcess::HostProcess(const std::vector<std::string> &argv, const std::map<int, int> &fds,
                         const std::vector<std::string> &env)
{
    int err[2], out[2];
    // Close-on-exec keeps these ends out of the program run. The copies dup2 makes on 1 and 2 do
    // not inherit the flag and stay open.
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Through a spare number first, so one mapping cannot clobber another's source.
        std::map<int, int> spare;
        // With 3 taken from 7 and 7 from 3, a direct dup2 onto 3 would overwrite the source that 7
        // still needs.
        for (auto [child, parent] : fds) spare[child] = fcntl(parent, F_DUPFD, 100);
        for (auto [child, parent] : spare) dup2(parent, child);
        for (const std::string &entry : env) putenv(const_cast<char *>(entry.c_str()));
        // A signal mask survives exec, so one blocked in the test would stay blocked in the
        // program and send_signal would seem to do nothing.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        // Reached only if execv failed. It leaves without running the test program's own exit
        // handlers in the child.
        _exit(127);
    }
    // The parent's write ends must go, or the pipes would never report their end after the child
    // is gone.
    close(err[1]);
    close(out[1]);
    err_fd_ = err[0];
    out_fd_ = out[0];
}

HostProcess::~HostProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) close(err_fd_);
    if (out_fd_ >= 0) close(out_fd_);
}

void HostProcess::drain(std::chrono::milliseconds wait)
{
    // poll passes over a negative descriptor, so a pipe already closed needs no case of its own.
    pollfd fds[2] = {{err_fd_, POLLIN, 0}, {out_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
    for (int i = 0; i < 2; ++i) {
        // A hang-up is read too: what is left in the pipe comes first, and then the read of 0 that
        // closes it.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? err_ : out_).append(buffer, static_cast<size_t>(n));
        } else {
            close(fds[i].fd);
            (i == 0 ? err_fd_ : out_fd_) = -1;
        }
    }
}

bool HostProcess::wait_for_err(const std::string &text, std::chrono::milliseconds deadline)
{
    return wait_for_err([&](const std::string &err) { return err.find(text) != std::string::npos; },
                        deadline);
}

bool HostProcess::wait_for_err(const std::function<bool(const std::string &)> &done,
                               std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The text is tested before the clock, so what was caught earlier counts at once. With both
    // pipes closed nothing more can come, and the wait ends early.
    while (!done(err_)) {
        if (std::chrono::steady_clock::now() >= end || (err_fd_ < 0 && out_fd_ < 0)) return false;
        drain(std::chrono::milliseconds(50));
    }
    return true;
}

void HostProcess::send_signal(int signal_number)
{
    if (pid_ > 0) kill(pid_, signal_number);
}

int HostProcess::wait_exit(std::chrono::milliseconds deadline)
{
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    // The pipes are read while waiting, since a child blocked on a full one would never exit.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        drain(std::chrono::milliseconds(20));
    }
    // From here the number may belong to another process, so it is dropped before the rest of the
    // output is read.
    pid_ = -1;
    while (err_fd_ >= 0 || out_fd_ >= 0) drain(std::chrono::milliseconds(100));
    // Death by a signal gives -1, as running past the deadline does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int listening_port(const std::string &err)
{
    std::smatch m;
    // The newline is part of the match so that a line read in two pieces, "...:23" and then "23",
    // does not give port 23.
    static const std::regex pattern(R"(listening on .*:(\d+)\n)");
    return std::regex_search(err, m, pattern) ? std::stoi(m[1]) : 0;
}

int listening_port(const std::string &err, const std::string &kind)
{
    std::smatch m;
    // kind goes into the pattern as it stands, so characters special to a regex keep their meaning
    // there.
    const std::regex pattern("listening on .*:(\\d+) \\(" + kind + "\\)\n");
    return std::regex_search(err, m, pattern) ? std::stoi(m[1]) : 0;
}

int wait_for_listening_port(HostProcess &host, std::chrono::milliseconds deadline)
{
    // Lines said before it (warnings) are passed over.
    host.wait_for_err([](const std::string &err) { return listening_port(err) != 0; }, deadline);
    // 0 if the deadline passed or the program ended without saying a port.
    return listening_port(host.err());
}

int loopback_listener(int &port, int backlog)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port is still 0 at bind, so the kernel picks a free one and getsockname tells which. On
    // failure port is left as it was.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The port is free on return but not reserved, so it should be used soon. 0 means none was found.
int free_port()
{
    int port = 0;
    const int fd = loopback_listener(port);
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace kelmo::test
