/*
 * Keeps processes forked ahead of callers and passes each caller to one of them over socket pairs.
 * keep_within sends the forker a one-byte count, forker_main forks that many children and answers
 * for each with its pid and the listener's end of its channel, and take_ready queues these in
 * waiting_. hand then gives a caller to the node at the front of the queue. After the fork in
 * start the object lives on in several processes: forker_ is the listener's end in one and the
 * forker's end in the other.
 */
#include "board/nodes/node_pool.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board/console/node_return.h"
#include "board/net/big_endian.h"
#include "board/net/caller_handoff.h"

namespace kelmo {
namespace {

// A fork whose child is the caller's parent's: the listener's, when the
// forker calls it.  The forker is single-threaded, so the child's copy of
// libc's state is as a fork leaves it.
pid_t fork_as_sibling()
{
    return static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0));
}

// SOCK_SEQPACKET keeps message bounds, so a pid or a head arrives whole and its length shows where
// the address ends.
bool seqpacket_pair(Fd &ours, Fd &theirs)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    ours.reset(pair[0]);
    theirs.reset(pair[1]);
    return true;
}

ssize_t receive(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do n = recv(fd, buffer, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

Problem NodePool::start(Hooks hooks)
{
    Fd ours, theirs;
    if (!seqpacket_pair(ours, theirs)) return std::string("cannot start the node forker: ") + std::strerror(errno);
    // Noted before the fork, so that the forker and its nodes can compare their parent with it.
    listener_ = getpid();
    prctl(PR_GET_NAME, name_);
    const pid_t pid = fork();
    if (pid < 0) return std::string("cannot start the node forker: ") + std::strerror(errno);
    if (pid == 0) {
        // If the forker kept a copy of the listener's end, its receive would not see the channel
        // close.
        ours.reset();
        hooks.become_forker();
        // It holds nothing to save, and blocks the signals its nodes inherit.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl sends no signal, so its death is looked for here.
        if (getppid() != listener_) _exit(0);
        prctl(PR_SET_NAME, kForkerName);
        forker_ = std::move(theirs);
        forker_main(hooks);
    }
    // take_ready reads until nothing is left, and a blocking read would stall the listener there.
    fcntl(ours.get(), F_SETFL, O_NONBLOCK);
    forker_ = std::move(ours);
    forker_pid_ = pid;
    return std::nullopt;
}

void NodePool::forker_main(const Hooks &hooks)
{
    for (;;) {
        unsigned char count = 0;
        if (receive(forker_.get(), &count, 1) <= 0) _exit(0);  // the listener let go
        for (unsigned i = 0; i < count; ++i) {
            hooks.before_fork();
            Fd ours, theirs;
            pid_t pid = -1;
            if (seqpacket_pair(ours, theirs)) pid = fork_as_sibling();
            if (pid == 0) {
                ours.reset();
                // A node holding this would keep the channel open after the forker ends, and
                // take_ready would miss the end.
                forker_.reset();
                wait_for_caller(std::move(theirs), hooks);
            }
            if (pid < 0) log_.write_as(0, "cannot start a node: " + std::string(std::strerror(errno)));
            // A failed fork is told as pid 0 without a descriptor, so the listener still gets one
            // answer per node asked for.
            const pid_t told = std::max<pid_t>(pid, 0);
            const std::string_view bytes(reinterpret_cast<const char *>(&told), sizeof told);
            const bool sent = pid > 0 ? send_with_fd(forker_.get(), bytes, ours.get())
                                      : send(forker_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                            static_cast<ssize_t>(bytes.size());
            if (!sent) _exit(0);
        }
    }
}

void NodePool::wait_for_caller(Fd channel, const Hooks &hooks)
{
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != listener_) _exit(0);
    prctl(PR_SET_NAME, kWaitingName);
    hooks.while_waiting();
    char head[2 + 256];
    const ssize_t n = receive(channel.get(), head, sizeof head);
    Handed handed;
    // Two messages make a hand-over: the head, then the caller. A closed channel gives n = 0 and
    // the node leaves.
    if (n < 2 || take_over_caller(channel.get(), handed.fd, handed.info) != Handoff::taken) {
        hooks.let_go();
        _exit(0);
    }
    handed.node = big_endian16(std::string_view(head, 2));
    handed.address.assign(head + 2, static_cast<size_t>(n) - 2);
    channel.reset();
    prctl(PR_SET_NAME, name_);
    hooks.serve(handed);
    _exit(2);
}

void NodePool::take_ready()
{
    for (;;) {
        pid_t pid = 0;
        Fd passed;
        const long n = receive_with_fd(forker_.get(), reinterpret_cast<char *>(&pid), sizeof pid, passed);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // nothing more for now
        if (n == 0) {
            forker_.reset();  // its end is reaped and logged
            asked_ = 0;
            return;
        }
        if (asked_ > 0) --asked_;
        if (n == sizeof pid && pid > 0 && passed) waiting_.push_back({pid, std::move(passed)});
        // A fork that failed (out of processes) is not tried again at once.
        else asking_from_ = Clock::now() + kRetryAfter;
    }
}

pid_t NodePool::hand(int node, const std::string &address, int fd, const CallerInfo &info)
{
    std::string head;
    put_big_endian16(head, static_cast<uint16_t>(node));
    head += address.substr(0, 256);
    while (!waiting_.empty()) {
        // Taken off the queue before the attempt, so a node is offered a caller once, whether or
        // not it takes them.
        Waiting w = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        // One that has died meanwhile has no reader: the next is tried.
        if (send(w.channel.get(), head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                static_cast<ssize_t>(head.size()) &&
            hand_over_caller(w.channel.get(), fd, info))
            return w.pid;
    }
    if (forker_) {
        // Misses in a row raise this from 2 to 4, 8 and 16, where it stays.
        wanted_ = std::min(wanted_ * 2, kMost);
        last_miss_ = Clock::now();
    }
    return 0;
}

void NodePool::keep_within(size_t room)
{
    if (Clock::now() - last_miss_ > kCalmAfter) wanted_ = kFewest;
    const size_t target = std::min(wanted_, room);
    while (waiting_.size() > target) waiting_.pop_back();
    // Nodes on their way count too, or each call would ask for them again. With a target of 4, one
    // waiting and one asked for, 2 more are requested.
    const size_t have = waiting_.size() + asked_;
    if (!forker_ || have >= target || Clock::now() < asking_from_) return;
    const auto more = static_cast<unsigned char>(std::min<size_t>(target - have, 255));
    if (send(forker_.get(), &more, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) asked_ += more;
}

bool NodePool::ended(pid_t pid, int status, const std::string &how)
{
    if (pid == forker_pid_) {
        // Cleared because the system may give the pid to another child later.
        forker_pid_ = 0;
        forker_.reset();
        asked_ = 0;
        // Ended as asked (let go at the stop) is not news.
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 && stopped_))
            log_.write_as(0, "node forker ended: " + how + "; nodes are forked as callers come");
        return true;
    }
    const auto w = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting &x) { return x.pid == pid; });
    if (w == waiting_.end()) return false;
    waiting_.erase(w);
    return true;
}

void NodePool::stop()
{
    // Set before the channel closes, so that ended finds it when the forker's exit with status 0
    // is reaped.
    stopped_ = true;
    waiting_.clear();
    forker_.reset();
    asked_ = 0;
}

}  // namespace kelmo
