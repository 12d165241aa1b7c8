/*
 * Runs the SSH front as one poll loop that forks a child for each admitted caller. A new
 * connection goes straight to admit, or first waits in awaited_ for its PROXY header when it comes
 * from a configured balancer. StartupLimits counts it until its child hands the caller over or
 * goes, learnt from the child's control socket or from reaping. Over that socket the child also
 * asks for back-off waits, which the front fetches from the listener through the channel. A stop
 * signal or a closed channel ends the loop.
 */
#include "board/ssh/ssh_front.h"

#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/net/caller_handoff.h"
#include "board/net/ip_address.h"
#include "board/net/listening_socket.h"
#include "board/net/peer_name.h"
#include "board/net/proxy_header.h"
#include "board/net/proxy_header_read.h"
#include "board/net/refusal_log.h"
#include "board/problem.h"
#include "board/ssh/algorithms.h"
#include "board/ssh/front_child.h"
#include "board/ssh/host_key.h"
#include "board/ssh/startup_limits.h"

namespace kelmo {
namespace {

using Clock = std::chrono::steady_clock;

// A balancer's PROXY header must come within this.
constexpr std::chrono::seconds kHeaderWait{5};
// Connections awaiting a header are not yet counted by StartupLimits, so this bounds their
// descriptors and the poll set.
constexpr size_t kMostHeadersAwaited = 256;

// Goes out as plain text before any SSH exchange; the sender uses sizeof less one to leave off the
// closing NUL.
const char kTooMany[] = "Too many calls from your address.\r\n";

struct BindFree {
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};

// A connection from a trusted balancer whose PROXY header is awaited.
struct Awaited {
    // Empty once the balancer's connection has gone; end_header_waits then drops the entry.
    Fd fd;
    std::string peer;
    ProxyHeaderDecoder header;
    // Fixed at accept, so a header that trickles in does not extend it.
    Clock::time_point until;
};

// A child serving a caller, and its word to the front while it logs on.
struct Child {
    Fd control;  // closed once the caller is handed over, or gone
    // The text StartupLimits counted the caller under; the same text must be given back to left.
    std::string address;
};

class Front {
public:
    Front(const SshFrontConfig &config, int channel, ActivityLog &log)
        : config_(config), channel_(channel), log_(log), limits_(config.per_address),
          random_(std::random_device{}()) {}
    int run();

private:
    // The host keys, the SSH library and the listening socket.
    Problem start();
    void accept_callers();
    void read_header(Awaited &a);
    void end_header_waits();
    // The caller's address is known: within the limits, they are served.
    void admit(Fd fd, const std::string &peer, const std::string &address);
    void serve_caller(Fd fd, const std::string &peer, const std::string &address);
    void hear(pid_t pid, Child &child);
    void take_answer();
    void done_logging_on(Child &child);
    void refuse(Refusal why, const std::string &line);
    void reap();
    void stop();
    int poll_timeout() const;

    const SshFrontConfig &config_;
    int channel_;
    ActivityLog &log_;
    std::optional<UsersFile> users_;
    std::optional<CallerKeys> keys_;
    std::vector<AddressRange> proxy_from_;
    std::unique_ptr<std::remove_pointer_t<ssh_bind>, BindFree> bind_;
    Fd listener_, signals_;
    sigset_t old_mask_{};
    // An entry outlives the hand-over with its control closed, until reap or stop has waited for
    // the child.
    std::map<pid_t, Child> callers_;
    std::vector<Awaited> awaited_;
    // Children whose back-off the listener is asked, oldest first: its
    // answers come in the order asked.
    std::deque<pid_t> asking_;
    StartupLimits limits_;
    RefusalLog refusals_;
    std::mt19937 random_;
};

// Opens the listening socket last, so that no client can connect before the keys, algorithms,
// users file and balancer ranges are in place. Returns nullopt on success, otherwise the reason,
// which run prints before it returns 2.
Problem Front::start()
{
    auto keys = load_or_make_host_keys(config_.host_key);
    if (!keys) return keys.problem();
    bind_.reset(ssh_bind_new());
    if (!bind_) return "cannot start SSH";
    for (HostKey &key : *keys) {
        const std::string said = "SSH host key " + key.path + " (" + key.kind + ")" +
                                 (key.made ? " made" : "") + ", fingerprint " + key.fingerprint;
        log_.write(said);
        std::cerr << "bbs-host: " + said + "\n";
        if (ssh_bind_options_set(bind_.get(), SSH_BIND_OPTIONS_IMPORT_KEY, key.key.get()) != SSH_OK)
            return "cannot serve the SSH host key " + key.path;
        key.key.release();  // the bind owns it now
    }
    if (Problem problem = set_algorithms(bind_.get(), config_.legacy)) return problem;
    if (!config_.users_file.empty()) {
        users_.emplace(config_.users_file);
        keys_.emplace(keys_file_of(config_.users_file));
    }
    if (!config_.proxy_from.empty()) {
        auto ranges = parse_ranges(config_.proxy_from);
        if (!ranges) return "--proxy-from: " + ranges.problem();
        proxy_from_ = std::move(*ranges);
    }
    auto socket = open_listening_socket(config_.host, config_.port);
    if (!socket) return socket.problem();
    listener_ = std::move(*socket);
    return std::nullopt;
}

// The refusal log decides whether the line is written now; what it holds back comes out later
// through due in run.
void Front::refuse(Refusal why, const std::string &line)
{
    if (auto said = refusals_.refused(why, line, Clock::now())) log_.write(*said);
}

void Front::accept_callers()
{
    // Ends only when accept4 fails, so the listening socket has to be non-blocking or the loop
    // would stall the whole front. The accepted sockets are non-blocking too, as headers are read
    // from them in the same loop.
    for (int raw; (raw = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        Fd fd(raw);
        const std::string peer = peer_name(fd.get());
        const auto ip = peer_address(peer);
        if (ip && in_ranges(proxy_from_, *ip)) {
            if (awaited_.size() >= kMostHeadersAwaited) {
                refuse(Refusal::bad_header, "connection from " + peer + " closed: too many PROXY headers awaited");
                continue;
            }
            awaited_.push_back({std::move(fd), peer, {}, Clock::now() + kHeaderWait});
            continue;
        }
        // A peer without an IP address is admitted under "", which skips the per-address limit but
        // still counts towards the total.
        admit(std::move(fd), peer, ip ? ip->text() : "");
    }
}

// Only empties the descriptor of a connection that has ended and leaves the entry in place, since
// run is still matching awaited_ to its poll entries by index.
void Front::read_header(Awaited &a)
{
    if (!read_proxy_header(a.fd.get(), a.header)) a.fd.reset();
}

// Sorts the waiting connections into gone, still waiting, complete and refused. Complete ones are
// moved to a list and admitted after the erase, because admit can fork a child that clears
// awaited_, which must not happen while erase_if walks it.
void Front::end_header_waits()
{
    const auto now = Clock::now();
    std::vector<Awaited> done;
    std::erase_if(awaited_, [&](Awaited &a) {
        using Status = ProxyHeaderDecoder::Status;
        if (!a.fd) return true;  // gone before its header came
        // Only an incomplete header is subject to the deadline: one that is complete by this pass
        // is accepted even if the time has just run out.
        if (a.header.status() == Status::more && now < a.until) return false;
        if (a.header.status() == Status::done) {
            done.push_back(std::move(a));
        } else {
            // The "5 s" in the text repeats kHeaderWait, so change both together.
            refuse(Refusal::bad_header, "connection from " + a.peer + " closed: " +
                                            (a.header.status() == Status::bad ? a.header.problem()
                                                                              : "no PROXY header within 5 s"));
        }
        return true;
    });
    for (Awaited &a : done) {
        // A header that names no source leaves the balancer's own address as the caller's, for the
        // limits as well as the log.
        std::string peer = a.peer, address = peer_address(a.peer) ? peer_address(a.peer)->text() : "";
        if (const auto &source = a.header.source()) {
            peer = peer_text(source->address, source->port);
            address = source->address.text();
        }
        admit(std::move(a.fd), peer, address);
    }
}

// Takes ownership of fd, so returning from either refusal closes the connection. The remainder by
// 100 gives the 0 to 99 that StartupLimits expects.
void Front::admit(Fd fd, const std::string &peer, const std::string &address)
{
    switch (limits_.admit(address, static_cast<int>(random_() % 100))) {
    case StartupLimits::Verdict::admitted:
        return serve_caller(std::move(fd), peer, address);
    case StartupLimits::Verdict::per_address: {
        // A courtesy only: the front must not block on a slow client or take SIGPIPE from one
        // already gone, so a failed or partial send is ignored.
        ssize_t ignored = send(fd.get(), kTooMany, sizeof kTooMany - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
        return refuse(Refusal::per_address, "connection from " + peer + " refused: " +
                                                std::to_string(config_.per_address) +
                                                " SSH connections from that address logging on already");
    }
    case StartupLimits::Verdict::early_drop:
        return refuse(Refusal::early_drop, "connection from " + peer + " dropped: " +
                                               std::to_string(limits_.count()) + " SSH connections logging on");
    }
}

// The address must have been counted by admit already; when the socket pair or the fork fails, its
// place is given back here. In the parent, returning closes fd and the child's end of the pair, so
// that the child's exit shows up as end of file in hear.
void Front::serve_caller(Fd fd, const std::string &peer, const std::string &address)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        limits_.left(address);
        return log_.write("cannot serve an SSH caller: " + std::string(std::strerror(errno)));
    }
    Fd mine(pair[0]), theirs(pair[1]);
    pid_t pid = fork();
    if (pid == 0) {
        // The child gives up the front's own descriptors and its ends of the other callers'
        // control sockets, which belong to the parent alone.
        listener_.reset();
        signals_.reset();
        mine.reset();
        callers_.clear();
        awaited_.clear();
        // A blocked signal stays blocked across fork, so without this the SIGTERM sent by stop
        // would not reach the child.
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        FrontChild child{users_ ? &*users_ : nullptr, keys_ ? &*keys_ : nullptr, &log_, channel_,
                         theirs.release(), peer, address};
        // Must not return, or the child would carry on into the front's own loop.
        serve_front_child(bind_.get(), fd.release(), child);
    }
    if (pid > 0) callers_[pid] = {std::move(mine), address};
    if (pid < 0) {
        limits_.left(address);
        log_.write("cannot serve an SSH caller: " + std::string(std::strerror(errno)));
    }
}

// An open control socket marks a caller who still counts as logging on. Both hear and reap come
// here for the same child, and the check keeps its place from being given back twice.
void Front::done_logging_on(Child &child)
{
    if (!child.control) return;
    child.control.reset();
    limits_.left(child.address);
}

// Reads one message from a child. A kAskWait byte is a question for the listener; any other byte,
// end of file or a lasting error ends the log-on stage.
void Front::hear(pid_t pid, Child &child)
{
    char said = 0;
    const ssize_t n = recv(child.control.get(), &said, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n == 1 && said == kAskWait) {
        // Without an answer the caller is let go rather than let try unslowed.
        if (ask_logon_wait(channel_, child.address)) asking_.push_back(pid);
        else answer_child(child.control.get(), std::nullopt);
        return;
    }
    done_logging_on(child);  // handed over, or gone
}

// Reads the answer before looking at the queue, so that it leaves the channel in any case. The
// front entry is removed even if its child has gone: if A and then B asked and A has left, the
// first answer is dropped and the second still reaches B.
void Front::take_answer()
{
    const auto wait = take_logon_wait(channel_);
    if (asking_.empty()) return;
    const pid_t pid = asking_.front();
    asking_.pop_front();
    const auto found = callers_.find(pid);
    if (found == callers_.end() || !found->second.control) return;
    // Without an answer the caller is let go rather than let try unslowed.
    const bool may = wait && *wait != kNoTryNow;
    answer_child(found->second.control.get(), may ? wait : std::nullopt);
}

// Loops because several children ending close together can raise a single SIGCHLD. A child that
// died before handing over gives back its place here.
void Front::reap()
{
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) {
        const auto found = callers_.find(pid);
        if (found == callers_.end()) continue;
        done_logging_on(found->second);
        callers_.erase(found);
    }
}

// Closes the listening socket first, then waits without a time limit for the children, including
// those still relaying.
void Front::stop()
{
    listener_.reset();
    for (const auto &[pid, child] : callers_) kill(pid, SIGTERM);  // relayed callers ignore it: their nodes end them
    while (!callers_.empty()) {
        pid_t pid = waitpid(-1, nullptr, 0);
        if (pid < 0) break;
        callers_.erase(pid);
    }
}

// Gives the time to the nearest header deadline or due refusal line, or -1 to sleep until
// something happens. Rounding up avoids spinning just before a deadline: 0.4 ms left gives 1, not
// 0. A deadline already past gives 0.
int Front::poll_timeout() const
{
    std::optional<Clock::time_point> next = refusals_.next_due();
    for (const Awaited &a : awaited_)
        if (!next || a.until < *next) next = a.until;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

int Front::run()
{
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&watched, s);
    // signalfd delivers only signals that are blocked. Blocking them before start also keeps a
    // SIGTERM sent meanwhile pending until the first pass of the loop.
    sigprocmask(SIG_BLOCK, &watched, &old_mask_);
    signals_.reset(signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
    if (Problem problem = start()) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    const std::string serving = "SSH front on " + config_.host + ":" + bound_port(listener_.get());
    log_.write(serving + (config_.legacy ? " (legacy algorithms too: SHA-1 and CBC)" : ""));
    std::cerr << "bbs-host: " + serving + "\n";
    for (;;) {
        // Only the listener's answers come on the channel.
        std::vector<pollfd> fds = {{signals_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}, {channel_, POLLIN, 0}};
        // The order is fixed: signals, listener and channel at 0 to 2, then awaited_, then the
        // children in heard. With two headers awaited, the first child is at 5.
        for (const Awaited &a : awaited_) fds.push_back({a.fd.get(), POLLIN, 0});
        std::vector<pid_t> heard;
        for (const auto &[pid, child] : callers_)
            if (child.control) fds.push_back({child.control.get(), POLLIN, 0}), heard.push_back(pid);
        if (poll(fds.data(), fds.size(), poll_timeout()) < 0 && errno != EINTR) break;
        if (fds[2].revents & (POLLHUP | POLLERR)) break;
        if (fds[2].revents & POLLIN) take_answer();
        for (size_t i = 0; i < awaited_.size(); ++i)
            if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) read_header(awaited_[i]);
        for (size_t i = 0; i < heard.size(); ++i)
            if (fds[3 + awaited_.size() + i].revents & (POLLIN | POLLHUP | POLLERR)) hear(heard[i], callers_[heard[i]]);
        // Comes after both index loops, because accepting adds to awaited_ and end_header_waits
        // removes from it, which would shift the poll positions.
        if (fds[1].revents & POLLIN) accept_callers();
        end_header_waits();
        for (const std::string &line : refusals_.due(Clock::now())) log_.write(line);
        signalfd_siginfo info{};
        bool stopping = false;
        // Empties the signalfd; SIGCHLD merely wakes the loop for reap, and either other signal
        // stops the front.
        while (read(signals_.get(), &info, sizeof info) == sizeof info)
            stopping = stopping || info.ssi_signo != SIGCHLD;
        reap();
        if (stopping) break;
    }
    stop();
    return 0;
}

}  // namespace

int run_ssh_front(const SshFrontConfig &config, int channel)
{
    // The setting is inherited by the forked children, so a write to a closed connection there
    // fails with EPIPE instead of killing the process, unless they change it.
    signal(SIGPIPE, SIG_IGN);
    try {
        ActivityLog log(config.log_file, 0, config.log_caller);
        return Front(config, channel, log).run();
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: SSH front: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace kelmo
