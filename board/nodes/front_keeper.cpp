#include "board/nodes/front_keeper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "board/net/caller_handoff.h"

namespace kelmo {
namespace {

constexpr int kFrontMessagesAtOnce = 64;

}  // namespace

void FrontKeeper::start(std::function<void()> become_child)
{
    become_child_ = std::move(become_child);
    for (const Front &front : fronts_config_) {
        fronts_.emplace_back();
        fronts_.back().front = &front;
    }
    for (FrontState &f : fronts_) start_front(f);
}

void FrontKeeper::add_poll_fds(std::vector<pollfd> &fds) const
{
    for (const FrontState &f : fronts_) fds.push_back({f.channel.get(), POLLIN, 0});
}

void FrontKeeper::serve(const std::vector<pollfd> &fds, size_t first)
{
    for (size_t i = 0; i < fronts_.size(); ++i)
        if (fronts_[i].channel && (fds[first + i].revents & (POLLIN | POLLHUP)))
            take_front_messages(fronts_[i]);
}

void FrontKeeper::take_caller(FrontState &f)
{
    Fd fd;
    CallerInfo info;
    switch (take_over_caller(f.channel.get(), fd, info)) {
    case Handoff::taken:
        gate_.handed_over(std::move(fd), info);
        break;
    // A front that logs its callers on itself shares the back-off kept here.
    case Handoff::logon_failed:
        gate_.logon_failed(info.peer);
        break;
    case Handoff::wait_asked:
        if (!answer_logon_wait(f.channel.get(), gate_.logon_wait(info.peer)))
            log_.write_as(0, "cannot answer the " + f.front->name);
        break;
    case Handoff::malformed:
        log_.write_as(0, f.front->name + " handed over something that is not a caller");
        break;
    case Handoff::closed:
        // A front without its channel can do nothing; it is started again
        // once it has ended.
        f.channel.reset();
        if (f.pid > 0) kill(f.pid, SIGTERM);
        break;
    }
}

void FrontKeeper::take_front_messages(FrontState &f)
{
    // A bounded number at a time, so a busy front cannot starve the rest.
    for (int n = 0; n < kFrontMessagesAtOnce && f.channel; ++n) {
        take_caller(f);
        pollfd more{f.channel.get(), POLLIN, 0};
        if (!f.channel || poll(&more, 1, 0) != 1) return;
    }
}

void FrontKeeper::start_front(FrontState &f)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        log_.write_as(0, "cannot start the " + f.front->name + ": " + std::strerror(errno));
        f.retired = true;
        return;
    }
    f.channel.reset(pair[0]);
    Fd theirs(pair[1]);
    pid_t pid = fork();
    if (pid < 0) {
        log_.write_as(0, "cannot start the " + f.front->name + ": " + std::strerror(errno));
        f.channel.reset();
        f.retired = true;
        return;
    }
    if (pid > 0) {
        f.pid = pid;
        return;
    }
    become_child_();
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a front may ignore SIGHUP
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    f.front->start(theirs.release());
    _exit(127);  // start does not return; should it, this is no listener
}

void FrontKeeper::reaped(pid_t pid, int status, const std::string &how)
{
    for (FrontState &f : fronts_)
        if (f.pid == pid) front_ended(f, status, how);
}

void FrontKeeper::front_ended(FrontState &f, int status, const std::string &how)
{
    f.pid = 0;
    f.channel.reset();
    std::string line = f.front->name + " ended: " + how;
    // One that cannot serve would only fail again.
    if (stopping_ || (WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 127))) {
        f.retired = true;
        log_.write_as(0, line);
        return;
    }
    const auto now = Clock::now();
    f.due = f.last && now - *f.last < kRestartPause ? *f.last + kRestartPause : now;
    const auto wait = std::chrono::ceil<std::chrono::seconds>(*f.due - now).count();
    log_.write_as(0, line + (wait > 0 ? "; starting it again in " + std::to_string(wait) + " s"
                                      : "; starting it again"));
}

void FrontKeeper::start_due()
{
    const auto now = Clock::now();
    for (FrontState &f : fronts_) {
        if (!f.due || *f.due > now) continue;
        f.due.reset();
        f.last = now;
        start_front(f);
        if (f.pid > 0) log_.write_as(0, f.front->name + " started again");
    }
}

std::optional<FrontKeeper::Clock::time_point> FrontKeeper::next_due() const
{
    std::optional<Clock::time_point> next;
    for (const FrontState &f : fronts_)
        if (f.due && (!next || *f.due < *next)) next = f.due;
    return next;
}

bool FrontKeeper::running() const
{
    for (const FrontState &f : fronts_)
        if (f.pid > 0) return true;
    return false;
}

bool FrontKeeper::serving() const
{
    for (const FrontState &f : fronts_)
        if (!f.retired) return true;
    return false;
}

std::string FrontKeeper::gone() const
{
    return fronts_.size() == 1 ? "the " + fronts_[0].front->name : std::string("every front");
}

void FrontKeeper::close_channels()
{
    for (FrontState &f : fronts_) f.channel.reset();
}

void FrontKeeper::stop()
{
    stopping_ = true;
    for (FrontState &f : fronts_) {
        f.due.reset();
        if (f.pid > 0) kill(f.pid, SIGTERM);
    }
}

void FrontKeeper::kill_all()
{
    for (FrontState &f : fronts_)
        if (f.pid > 0) kill(f.pid, SIGKILL);
}

}  // namespace kelmo
