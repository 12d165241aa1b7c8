#include "bench/live/perf_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kelmo::bench {
namespace {

constexpr auto kPerfDeadline = std::chrono::seconds(10);

pid_t spawn_quiet(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// Opens the fifo's writing end once perf has opened its reading end.
int open_writer(const std::string &path, pid_t perf)
{
    const auto end = std::chrono::steady_clock::now() + kPerfDeadline;
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (waitpid(perf, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() >= end)
            throw std::runtime_error("perf stat did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

double parse_count(const std::string &field)
{
    if (field.empty() || field[0] == '<') return 0;  // <not counted>: nothing ran
    return std::strtod(field.c_str(), nullptr);
}

}  // namespace

bool PerfWindow::available()
{
    static const bool works = [] {
        pid_t pid = spawn_quiet({"perf", "stat", "-e", "raw_syscalls:sys_enter", "true"});
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
}

PerfWindow::PerfWindow(const std::vector<pid_t> &pids, const std::vector<PerfEvent> &events)
    : events_(events.size())
{
    char pattern[] = "/tmp/live-bench-perf-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string ctl = dir_ + "/ctl", ack = dir_ + "/ack";
    if (mkfifo(ctl.c_str(), 0600) != 0 || mkfifo(ack.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    std::string targets;
    for (pid_t pid : pids) targets += (targets.empty() ? "" : ",") + std::to_string(pid);
    std::vector<std::string> argv = {"perf", "stat", "-x,", "--control", "fifo:" + ctl + "," + ack,
                                     "-D", "-1", "-o", dir_ + "/out", "-p", targets};
    for (const PerfEvent &e : events) {
        argv.insert(argv.end(), {"-e", e.name});
        if (!e.filter.empty()) argv.insert(argv.end(), {"--filter", e.filter});
    }
    ack_ = ::open(ack.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    perf_ = spawn_quiet(argv);
    ctl_ = open_writer(ctl, perf_);
}

PerfWindow::~PerfWindow()
{
    if (perf_ > 0) {
        kill(perf_, SIGKILL);
        waitpid(perf_, nullptr, 0);
    }
    if (ctl_ >= 0) ::close(ctl_);
    if (ack_ >= 0) ::close(ack_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void PerfWindow::command(const char *what)
{
    const std::string line = std::string(what) + "\n";
    if (write(ctl_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("perf control write failed");
    const auto end = std::chrono::steady_clock::now() + kPerfDeadline;
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{ack_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) < 0)
            throw std::runtime_error(std::string("perf did not acknowledge ") + what);
        char buffer[64];
        ssize_t n = read(ack_, buffer, sizeof buffer);
        if (n > 0) reply.append(buffer, static_cast<size_t>(n));
    }
}

void PerfWindow::open() { command("enable"); }

void PerfWindow::close() { command("disable"); }

std::vector<double> PerfWindow::counts()
{
    if (perf_ > 0) {
        kill(perf_, SIGINT);
        waitpid(perf_, nullptr, 0);
        perf_ = -1;
    }
    std::ifstream in(dir_ + "/out");
    std::vector<double> counts;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.find(',') == std::string::npos) continue;
        counts.push_back(parse_count(line.substr(0, line.find(','))));
    }
    if (counts.size() != events_) throw std::runtime_error("perf stat gave no counts");
    return counts;
}

}  // namespace kelmo::bench
