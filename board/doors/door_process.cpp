#include "board/doors/door_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmo {
namespace {

// Descriptors the child moves its own out of the way to, above the few it
// hands the door.
constexpr int kHighFd = 100;

std::vector<char *> c_strings(const std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (const std::string &s : strings) out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

struct Channel {
    Fd ours;
    Fd theirs;
    std::string slave_path;  // pty only: the door opens it as its terminal
    Fd errors;               // our end of the door's standard error
    Fd error_end;            // the door's
};

void set_nonblocking(const Fd &fd) { ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK); }

Result<Channel> make_channel(const DoorLaunch &launch)
{
    Channel c;
    if (launch.io == DoorLaunch::Io::pty) {
        c.ours.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!c.ours || ::grantpt(c.ours.get()) != 0 || ::unlockpt(c.ours.get()) != 0)
            return Failed{std::string("no pseudo-terminal: ") + std::strerror(errno)};
        const char *name = ::ptsname(c.ours.get());
        if (name == nullptr) return Failed{std::string("no pseudo-terminal: ") + std::strerror(errno)};
        c.slave_path = name;
        winsize ws{launch.rows, launch.columns, 0, 0};
        ::ioctl(c.ours.get(), TIOCSWINSZ, &ws);
    } else {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return Failed{std::string("no socket pair: ") + std::strerror(errno)};
        c.ours.reset(pair[0]);
        c.theirs.reset(pair[1]);
    }
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return Failed{std::string("no pipe: ") + std::strerror(errno)};
    c.errors.reset(errors[0]);
    c.error_end.reset(errors[1]);
    set_nonblocking(c.ours);
    set_nonblocking(c.errors);
    return c;
}

// In the child: the door's own descriptors 0, 1, 2 (and 3), and nothing else
// left open past exec.  Only async-signal-safe calls from here on.
bool child_descriptors(const DoorLaunch &launch, const Channel &c)
{
    int socket = launch.io == DoorLaunch::Io::socket_pair ? c.theirs.get() : -1;
    if (socket >= 0 && (socket = ::fcntl(socket, F_DUPFD_CLOEXEC, kHighFd)) < 0) return false;
    const int errors = ::fcntl(c.error_end.get(), F_DUPFD_CLOEXEC, kHighFd);
    int terminal = launch.io == DoorLaunch::Io::pty ? ::open(c.slave_path.c_str(), O_RDWR)
                                                    : ::open("/dev/null", O_RDWR);
    if (terminal < 0 || errors < 0) return false;
    if (launch.io == DoorLaunch::Io::pty && ::ioctl(terminal, TIOCSCTTY, 0) != 0) return false;
    for (int fd = 0; fd < 2; ++fd)
        if (::dup2(terminal, fd) < 0) return false;
    if (::dup2(errors, 2) < 0) return false;
    if (socket >= 0 && ::dup2(socket, kDoorSocketFd) < 0) return false;
    const int first_closed = socket >= 0 ? kDoorSocketFd + 1 : 3;
    return ::syscall(SYS_close_range, first_closed, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
}

[[noreturn]] void child(const DoorLaunch &launch, const Channel &c, int report,
                        char *const *argv, char *const *envp)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    int err = 0;
    if (::setsid() < 0 || !child_descriptors(launch, c) || ::chdir(launch.dir.c_str()) != 0) err = errno;
    if (err == 0) {
        ::execve(launch.program.c_str(), argv, envp);
        err = errno;
    }
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

Result<DoorProcess> DoorProcess::start(const DoorLaunch &launch)
{
    become_subreaper();
    std::set<pid_t> before = children_now();
    auto channel = make_channel(launch);
    if (!channel) return Failed{channel.problem()};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Failed{std::string("no pipe: ") + std::strerror(errno)};
    Fd report_read(report[0]);
    Fd report_write(::fcntl(report[1], F_DUPFD_CLOEXEC, kHighFd + 1));
    ::close(report[1]);
    std::vector<char *> argv = c_strings(launch.args), envp = c_strings(launch.env);
    const pid_t pid = ::fork();
    if (pid < 0) return Failed{std::string("cannot fork: ") + std::strerror(errno)};
    if (pid == 0) child(launch, *channel, report_write.get(), argv.data(), envp.data());
    report_write.reset();
    channel->theirs.reset();
    channel->error_end.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(report_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return Failed{launch.program + ": " + std::strerror(err)};
    }
    Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (exit_fd) ::fcntl(exit_fd.get(), F_SETFD, FD_CLOEXEC);
    return DoorProcess(pid, std::move(channel->ours), std::move(channel->errors), std::move(exit_fd),
                       std::move(before));
}

DoorProcess::DoorProcess(DoorProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), reaped_(other.reaped_),
      channel_(std::move(other.channel_)), errors_(std::move(other.errors_)), exit_(std::move(other.exit_)),
      before_(std::move(other.before_))
{
}

DoorProcess::~DoorProcess()
{
    if (pid_ >= 0 && !reaped_) end_all(std::chrono::milliseconds(0));
}

std::optional<int> DoorProcess::ended()
{
    if (status_ || pid_ < 0) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
        return std::nullopt;
    if (info.si_code == CLD_EXITED) status_ = W_EXITCODE(info.si_status, 0);
    else status_ = info.si_status | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
    return status_;
}

DoorEnd DoorProcess::end_all(std::chrono::milliseconds grace)
{
    DoorEnd end;
    if (pid_ < 0 || reaped_) return {status_.value_or(0), {}};
    end.reaping = end_door_processes(pid_, before_, grace);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = status;
    end.status = status;
    return end;
}

std::string door_end_text(int status)
{
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char *name = ::sigabbrev_np(WTERMSIG(status));
        return "signal " + std::to_string(WTERMSIG(status)) +
               (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "wait status " + std::to_string(status);
}

}  // namespace kelmo
