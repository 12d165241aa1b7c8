#include "board/doors/door_reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "board/fd.h"

namespace kelmo {
namespace {

using Clock = std::chrono::steady_clock;

// How often the processes are looked at again while they end.
constexpr std::chrono::milliseconds kLook{20};
// SIGKILL ends a process at once, unless it is stuck in the kernel.
constexpr std::chrono::seconds kKillWait{5};

struct Proc {
    pid_t pid = 0, ppid = 0, group = 0, session = 0;
    char state = '?';
    bool gone() const { return state == 'Z' || state == 'X'; }
};

// /proc/PID/stat: "pid (comm) state ppid pgrp session ...", comm as the
// program chose it, parentheses and all.
bool read_proc(const char *pid, Proc &p)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char text[512];
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return false;
    text[n] = '\0';
    const std::string_view all(text, static_cast<size_t>(n));
    const size_t close = all.rfind(')');
    if (close == std::string_view::npos) return false;
    int ppid = 0, group = 0, session = 0;
    if (std::sscanf(text + close + 1, " %c %d %d %d", &p.state, &ppid, &group, &session) != 4) return false;
    p.pid = static_cast<pid_t>(std::atoi(pid));
    p.ppid = ppid;
    p.group = group;
    p.session = session;
    return true;
}

std::vector<Proc> all_processes()
{
    std::vector<Proc> out;
    DIR *dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    for (dirent *e; (e = ::readdir(dir)) != nullptr;) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        Proc p;
        if (read_proc(e->d_name, p)) out.push_back(p);
    }
    ::closedir(dir);
    return out;
}

// The door's processes: its group and session, the children of this
// process that came after it started (orphans it left), and everything
// descended from those.
std::vector<Proc> door_processes(pid_t leader, const std::set<pid_t> &before)
{
    const pid_t self = ::getpid();
    const std::vector<Proc> procs = all_processes();
    std::set<pid_t> in;
    for (const Proc &p : procs)
        if (p.group == leader || p.session == leader || (p.ppid == self && !before.count(p.pid)))
            in.insert(p.pid);
    for (bool grew = true; grew;) {
        grew = false;
        for (const Proc &p : procs)
            if (!in.count(p.pid) && in.count(p.ppid)) grew = in.insert(p.pid).second;
    }
    std::vector<Proc> out;
    for (const Proc &p : procs)
        if (in.count(p.pid) && p.pid != self) out.push_back(p);
    return out;
}

class Ending {
public:
    Ending(pid_t leader, const std::set<pid_t> &before) : leader_(leader), before_(before) {}

    // Looks again: the door's ended children reaped (never the leader),
    // those still running signalled with sig (once each for SIGHUP; 0:
    // none); how many still run.
    size_t look(int sig)
    {
        size_t running = 0;
        const pid_t self = ::getpid();
        for (const Proc &p : door_processes(leader_, before_)) {
            if (p.gone()) {
                if (p.ppid == self && p.pid != leader_) ::waitpid(p.pid, nullptr, WNOHANG);
                continue;
            }
            ++running;
            seen_.emplace(p.pid, p.group != leader_);
            if (sig == SIGKILL) {
                killed_.insert(p.pid);
                ::kill(p.pid, SIGKILL);
            } else if (sig == SIGHUP && hung_up_.insert(p.pid).second) {
                ::kill(p.pid, SIGHUP);
                ::kill(p.pid, SIGCONT);
            }
        }
        return running;
    }

    DoorReaping result() const
    {
        DoorReaping r;
        r.ended = static_cast<int>(seen_.size());
        r.killed = static_cast<int>(killed_.size());
        for (const auto &[pid, outside] : seen_) r.outside_group += outside ? 1 : 0;
        r.leader_killed = killed_.count(leader_) > 0;
        return r;
    }

private:
    pid_t leader_;
    const std::set<pid_t> &before_;
    std::map<pid_t, bool> seen_;  // every process found running: whether outside the group
    std::set<pid_t> hung_up_, killed_;
};

// Looks until nothing runs or deadline passes; whether nothing runs.
bool ended_by(Ending &ending, int sig, Clock::time_point deadline)
{
    while (ending.look(sig) > 0) {
        if (Clock::now() >= deadline) return false;
        ::poll(nullptr, 0, static_cast<int>(kLook.count()));
    }
    return true;
}

}  // namespace

std::string reaping_text(const DoorReaping &r)
{
    std::string text = "processes ended: " + std::to_string(r.ended);
    std::string more;
    if (r.killed > 0) more = std::to_string(r.killed) + " by SIGKILL";
    if (r.outside_group > 0)
        more += (more.empty() ? "" : ", ") + std::to_string(r.outside_group) + " outside its group";
    return more.empty() ? text : text + " (" + more + ")";
}

bool become_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::set<pid_t> children_now()
{
    std::set<pid_t> out;
    const pid_t self = ::getpid();
    for (const Proc &p : all_processes())
        if (p.ppid == self) out.insert(p.pid);
    return out;
}

DoorReaping end_door_processes(pid_t leader, const std::set<pid_t> &before,
                               std::chrono::milliseconds grace)
{
    Ending ending(leader, before);
    const auto deadline = Clock::now() + grace;
    if (ending.look(SIGHUP) == 0) return ending.result();
    // The whole group too, so that what it forked meanwhile is told.
    ::killpg(leader, SIGHUP);
    ::killpg(leader, SIGCONT);
    if (!ended_by(ending, SIGHUP, deadline)) {
        ending.look(SIGKILL);
        ::killpg(leader, SIGKILL);
        ended_by(ending, SIGKILL, Clock::now() + kKillWait);
    }
    ending.look(0);  // the last ones reaped
    return ending.result();
}

}  // namespace kelmo
