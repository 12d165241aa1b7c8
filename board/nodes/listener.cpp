#include "board/nodes/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "board/activity_log.h"
#include "board/quoted.h"
#include "board/fd.h"
#include "board/connections/caller_kinds.h"
#include "board/ini_store.h"
#include "board/link/hangup_watch.h"
#include "board/module_loader.h"
#include "board/console/watch_socket.h"
#include "board/nodes/caller_gate.h"
#include "board/nodes/front_keeper.h"
#include "board/nodes/node_pool.h"
#include "board/net/listening_socket.h"
#include "board/net/peer_name.h"
#include "board/service_notify.h"
#include "settings/settings.h"

namespace kelmo {
namespace {

const char kBusy[] = "All nodes are busy, please call again later.\r\n";
constexpr std::chrono::seconds kNodeEndWait{10};
// How long a caller waits for a node whose caller has hung up to end.
constexpr std::chrono::seconds kFreeingWait{2};
constexpr size_t kMostWaiting = 256;

std::string how_it_ended(int status)
{
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

using Clock = std::chrono::steady_clock;

class Listener {
public:
    Listener(const ListenConfig &config, const RunConfig &base, ActivityLog &log)
        : config_(config), base_(base), log_(log), pids_(config.nodes + 1, 0),
          callers_(config.nodes + 1),
          gate_({config.proxy_from, config.per_address, base.logon.has_value()}, log) {}

    // Binds every endpoint.
    Problem open_endpoints();
    // The channel nodes report failed log-ons on.
    Problem open_reports();
    // Serves until a stop signal (0) or until nothing is left to serve (2).
    int serve(const sigset_t &watched, const sigset_t &child_mask);
    // Ends every node's session as a hang-up, stops the fronts and waits
    // for all of them.
    void stop_all();

private:
    void accept_callers(size_t endpoint);
    // Takes one call on socket with the spare descriptor and lets it go.
    void shed_caller(int socket);
    // Serves the caller on the lowest free node, or tells them all nodes
    // are busy; the descriptor is closed here either way.
    void admit(CallerGate::Caller caller);
    // Starts a node for the caller on node, a free one.
    void start_node(int node, CallerGate::Caller caller);
    // The board's kit file kept parsed here, so that each node starts with
    // it as its modules read it first (checked there once, as any cached
    // file is); parsed again only once it has changed.
    void keep_kit_parsed() const;
    // Admits waiting callers while nodes are free; tells those whose wait
    // is over that all nodes are busy.
    void admit_waiting();
    // Whether some node's caller has hung up while its process still runs.
    bool node_ending() const;
    void tell_busy(CallerGate::Caller &caller);
    // In a node: its session, told to report failed log-ons.
    [[noreturn]] void serve_node(int node, CallerGate::Caller &caller);
    void take_reports();
    void reap(int wait_flags);
    // In a new child: the listener's descriptors closed, signals as a node
    // needs them (SIGHUP, SIGTERM and the board's stop stay blocked until its
    // session watches them, so none is lost).
    void become_child();
    int free_node() const;
    // Nodes not in use.
    size_t free_nodes() const;
    // Starts the forker of waiting nodes.
    void start_pool();
    // Removes the socket a waiting node made, unless its session took it.
    void drop_watch_socket();
    bool running() const;
    bool serving() const;
    int poll_timeout() const;

    const ListenConfig &config_;
    const RunConfig &base_;
    ActivityLog &log_;
    const sigset_t *child_mask_ = nullptr;
    Fd signals_;
    std::vector<Fd> sockets_;  // by endpoint
    std::vector<pid_t> pids_;  // by node number; 0: free
    // Each node's caller, the listener's own copy, so it sees when the
    // caller has gone while the node is still ending.
    std::vector<Fd> callers_;
    // Callers waiting for such a node to end, oldest first, with when
    // they are told all nodes are busy.
    std::vector<std::pair<CallerGate::Caller, Clock::time_point>> waiting_;
    CallerGate gate_;
    FrontKeeper fronts_{config_.fronts, gate_, log_};
    NodePool pool_{log_};
    // In a node from the pool: the watch socket it made while it waited.
    std::optional<WaitingWatchSocket> watch_socket_;
    Fd reports_, report_to_;  // nodes' failed log-ons: the listener's end, the nodes'
    // Kept for a call that comes when no descriptor is left, so that it is
    // taken and let go rather than left ready on the socket.
    Fd spare_;
    pid_t pid_ = getpid();
};

Problem Listener::open_endpoints()
{
    spare_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (const Endpoint &e : config_.endpoints) {
        // [::] and 0.0.0.0 on one port: each takes its own family.
        const bool v4_apart = std::any_of(config_.endpoints.begin(), config_.endpoints.end(), [&](const Endpoint &o) {
            return o.address.host == "0.0.0.0" && o.address.port == e.address.port && e.address.port != "0";
        });
        auto socket = open_listening_socket(e.address.host, e.address.port, v4_apart);
        if (!socket) return socket.problem();
        sockets_.push_back(std::move(*socket));
    }
    return std::nullopt;
}

size_t Listener::free_nodes() const
{
    return static_cast<size_t>(std::count(pids_.begin() + 1, pids_.end(), 0));
}

void Listener::start_pool()
{
    NodePool::Hooks hooks;
    hooks.become_forker = [this] { become_child(); };
    hooks.before_fork = [this] { keep_kit_parsed(); };
    // A node waiting makes its watch socket, so that its caller does not wait for it.
    hooks.while_waiting = [this] {
        if (auto s = open_waiting_watch_socket(run_dir_or_default(base_.run_dir))) watch_socket_ = std::move(*s);
    };
    hooks.let_go = [this] { drop_watch_socket(); };
    hooks.serve = [this](NodePool::Handed &handed) {
        CallerGate::Caller caller{std::move(handed.fd), std::move(handed.info), std::move(handed.address)};
        serve_node(handed.node, caller);
    };
    Problem problem = pool_.start(std::move(hooks));
    if (problem) log_.write_as(0, *problem + "; nodes are forked as callers come");
    pool_.keep_within(free_nodes());
}

void Listener::drop_watch_socket()
{
    if (watch_socket_ && watch_socket_->fd) unlink(watch_socket_->path.c_str());
    watch_socket_.reset();
}

int Listener::free_node() const
{
    for (size_t n = 1; n < pids_.size(); ++n)
        if (pids_[n] == 0) return static_cast<int>(n);
    return 0;
}

void Listener::become_child()
{
    // The descriptors as they are now: one closed since may have been
    // reused for the caller.
    signals_.reset();
    spare_.reset();
    for (Fd &socket : sockets_) socket.reset();
    fronts_.close_channels();
    reports_.reset();
    for (Fd &fd : callers_) fd.reset();
    waiting_.clear();
    pool_.stop();  // the pool's channels are the listener's alone
    // A listener that dies, even by SIGKILL, takes its nodes along (as a
    // hang-up), so no node number is in use twice.  It may be gone already.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != pid_) _exit(1);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGINT, SIG_IGN);  // a Ctrl-C at the sysop's terminal is the listener's
    sigprocmask(SIG_SETMASK, child_mask_, nullptr);
}

void Listener::admit(CallerGate::Caller caller)
{
    const CallerInfo &info = caller.info;
    const CallerKind *kind = find_caller_kind(info.kind);
    if (kind == nullptr || !kind->on_socket) {
        log_.write_as(0, "connection from " + info.peer + " refused: " +
                             (kind == nullptr ? "no caller kind " + in_quotes(info.kind)
                                              : in_quotes(info.kind) + " callers are not on a socket"));
        return;
    }
    int node = waiting_.empty() ? free_node() : 0;
    if (node == 0 && waiting_.empty()) {
        reap(WNOHANG);  // nodes ended since the signal was last read
        node = free_node();
    }
    if (node != 0) return start_node(node, std::move(caller));
    // Fewer callers are on than nodes taken: one is ending.  Each waiting is
    // a descriptor, so only so many wait.
    if ((node_ending() || !waiting_.empty()) && waiting_.size() < kMostWaiting) {
        waiting_.emplace_back(std::move(caller), Clock::now() + kFreeingWait);
        return;
    }
    tell_busy(caller);
}

void Listener::tell_busy(CallerGate::Caller &caller)
{
    ssize_t ignored = send(caller.fd.get(), kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    gate_.refuse(Refusal::busy, "connection from " + caller.info.peer + " refused: all " +
                                    std::to_string(config_.nodes) + " nodes busy");
}

bool Listener::node_ending() const
{
    std::vector<pollfd> fds;
    for (const Fd &fd : callers_)
        if (fd) fds.push_back({fd.get(), POLLRDHUP, 0});
    if (poll(fds.data(), fds.size(), 0) <= 0) return false;
    for (const pollfd &p : fds)
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    return false;
}

void Listener::admit_waiting()
{
    const auto now = Clock::now();
    while (!waiting_.empty()) {
        auto &[caller, until] = waiting_.front();
        if (int node = free_node()) {
            start_node(node, std::move(caller));
        } else if (now >= until || !node_ending()) {
            tell_busy(caller);
        } else {
            return;
        }
        waiting_.erase(waiting_.begin());
    }
}

void Listener::keep_kit_parsed() const
{
    try {
        ini_find(base_.session.settings_dir_text + kKitFile, "");
    } catch (const IniError &) {
        // The node's modules meet the same and say so.
    }
}

void Listener::start_node(int node, CallerGate::Caller caller)
{
    log_.write_as(node, "connection from " + caller.info.peer);
    pid_t pid = pool_.hand(node, caller.address, caller.fd.get(), caller.info);
    if (pid == 0) {
        keep_kit_parsed();
        pid = fork();
        if (pid < 0) log_.write_as(node, "cannot start a node: " + std::string(std::strerror(errno)));
        if (pid == 0) serve_node(node, caller);
    }
    if (pid > 0) {
        pids_[node] = pid;
        callers_[node].reset(fcntl(caller.fd.get(), F_DUPFD_CLOEXEC, 0));
        gate_.node_started(node, caller.address, callers_[node].get());
    }
}

void Listener::serve_node(int node, CallerGate::Caller &caller)
{
    become_child();
    int status = 2;
    bool handed_on = false;
    try {
        RunConfig run = base_;
        run.node = node;
        if (run.logon && !caller.address.empty()) {
            const int to = report_to_.get();
            const std::string address = caller.address;
            run.logon->failed = [to, address] {
                ssize_t ignored = send(to, address.data(), address.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                (void)ignored;
            };
        }
        Arrival arrival;
        arrival.fd = caller.fd.get();
        arrival.info = caller.info;
        arrival.handed_on = &handed_on;
        if (watch_socket_) arrival.watch_socket = &*watch_socket_;
        status = serve_caller(run, arrival, config_.charset);
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: node " << node << ": " << e.what() << "\n";
    }
    // The line drops with the session, not when the listener reaps the
    // node: the gate then counts the call as over, so a caller who calls
    // back at once is not refused for the call just ended.  A line handed
    // back to a kept node is that node's to end.
    if (!handed_on) shutdown(caller.fd.get(), SHUT_RDWR);
    drop_watch_socket();
    _exit(status);
}

Problem Listener::open_reports()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return std::string("cannot listen: ") + std::strerror(errno);
    reports_.reset(pair[0]);
    report_to_.reset(pair[1]);
    return std::nullopt;
}

void Listener::take_reports()
{
    char address[128];
    for (ssize_t n; (n = recv(reports_.get(), address, sizeof address, MSG_DONTWAIT)) > 0;)
        gate_.logon_failed(std::string(address, static_cast<size_t>(n)));
}

void Listener::shed_caller(int socket)
{
    spare_.reset();
    Fd caller(accept4(socket, nullptr, nullptr, SOCK_CLOEXEC));
    if (caller)
        gate_.refuse(Refusal::no_descriptors, "connection from " + peer_name(caller.get()) +
                                                  " closed: no descriptors left");
    caller.reset();
    spare_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void Listener::accept_callers(size_t endpoint)
{
    const int socket = sockets_[endpoint].get();
    for (;;) {
        const int fd = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && spare_) shed_caller(socket);
            return;
        }
        Fd caller(fd);
        // The node writes each screen step once; Nagle would only hold a
        // write back behind the one before it (the charset probe's line
        // cleared, then the screen) until the caller's delayed ACK.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        CallerInfo info;
        info.kind = config_.endpoints[endpoint].kind;
        info.peer = peer_name(fd);
        gate_.accepted(std::move(caller), info, config_.endpoints[endpoint].only_from);
    }
}

void Listener::reap(int wait_flags)
{
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, wait_flags)) > 0;) {
        const bool forker = pid == pool_.forker_pid();
        if (pool_.ended(pid, status, how_it_ended(status))) {
            // A waiting node that died (one let go removes its own).
            if (!forker) remove_stale_waiting_socket(run_dir_or_default(base_.run_dir), pid);
            if (wait_flags == 0) return;
            continue;
        }
        fronts_.reaped(pid, status, how_it_ended(status));
        for (size_t n = 1; n < pids_.size(); ++n) {
            if (pids_[n] != pid) continue;
            pids_[n] = 0;
            callers_[n].reset();
            gate_.node_ended(static_cast<int>(n));
            log_.write_as(static_cast<int>(n), "node process ended: " + how_it_ended(status));
        }
        if (wait_flags == 0) return;
    }
}

bool Listener::running() const
{
    if (pool_.forker_pid() > 0) return true;
    for (pid_t pid : pids_)
        if (pid > 0) return true;
    return fronts_.running();
}

bool Listener::serving() const
{
    return !sockets_.empty() || fronts_.serving();
}

int Listener::poll_timeout() const
{
    std::optional<Clock::time_point> next = gate_.next_due();
    if (auto due = fronts_.next_due(); due && (!next || *due < *next)) next = due;
    // A wait ends with a node's (SIGCHLD) or at its deadline.
    if (!waiting_.empty() && (!next || waiting_.front().second < *next)) next = waiting_.front().second;
    if (!next) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

int Listener::serve(const sigset_t &watched, const sigset_t &child_mask)
{
    child_mask_ = &child_mask;
    // Before the fronts, so that the forker holds none of their channels.
    start_pool();
    signals_.reset(signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
    fronts_.start([this] { become_child(); });
    std::string ready;
    for (size_t i = 0; i < sockets_.size(); ++i) {
        const Endpoint &e = config_.endpoints[i];
        // Telnet is the board's plain way in; other kinds are named.
        const std::string host = e.address.host.find(':') == std::string::npos ? e.address.host
                                                                                : "[" + e.address.host + "]";
        const std::string where = host + ":" + bound_port(sockets_[i].get()) +
                                  (e.kind == "telnet" ? "" : " (" + e.kind + ")");
        log_.write_as(0, "listening on " + where + ", " + std::to_string(config_.nodes) + " nodes");
        std::cerr << "bbs-host: listening on " + where + "\n";  // one write: it is awaited
        ready += (ready.empty() ? "listening on " : ", ") + where;
    }
    say_if_unrecorded(base_.log_file);
    notify_ready(ready.empty() ? "serving callers of the fronts" : ready);
    for (;;) {
        std::vector<pollfd> fds = {{signals_.get(), POLLIN, 0}};
        for (const Fd &socket : sockets_) fds.push_back({socket.get(), POLLIN, 0});
        const size_t front_fds = fds.size();
        fronts_.add_poll_fds(fds);
        const size_t pool_fd = fds.size();
        fds.push_back({pool_.channel(), POLLIN, 0});
        fds.push_back({reports_.get(), POLLIN, 0});
        const size_t gate_fds = fds.size();
        gate_.add_poll_fds(fds);
        if (poll(fds.data(), fds.size(), poll_timeout()) < 0 && errno != EINTR) return 0;
        // Failed log-ons first, every one reported so far: a caller who
        // connects after a failure was reported is held by it.
        if (fds[gate_fds - 1].revents & POLLIN) take_reports();
        if (fds[pool_fd].revents & (POLLIN | POLLHUP)) pool_.take_ready();
        fronts_.serve(fds, front_fds);
        for (size_t i = 0; i < sockets_.size(); ++i)
            if (fds[1 + i].revents & POLLIN) accept_callers(i);
        gate_.serve(fds, gate_fds);
        signalfd_siginfo info{};
        bool stop = false;
        while (!stop && read(signals_.get(), &info, sizeof info) == sizeof info) {
            int number = static_cast<int>(info.ssi_signo);
            if (number == SIGCHLD) reap(WNOHANG);
            if (number == SIGHUP) {
                log_.reopen();
                log_.write_as(0, "log reopened on SIGHUP");
            }
            if (number == SIGTERM || number == SIGINT) {
                log_.write_as(0, std::string("listener stopping: SIG") + sigabbrev_np(number));
                stop = true;
            }
        }
        if (stop) return 0;
        // Nodes that ended are free before anyone new is given one.
        admit_waiting();
        for (CallerGate::Caller &caller : gate_.take_admitted()) admit(std::move(caller));
        pool_.keep_within(free_nodes());
        if (!serving()) {
            log_.write_as(0, "listener stopping: " + fronts_.gone() + " is gone");
            return 2;
        }
        fronts_.start_due();
    }
}

void Listener::stop_all()
{
    pool_.stop();
    sockets_.clear();
    waiting_.clear();
    for (pid_t pid : pids_)
        if (pid > 0) kill(pid, kBoardStopSignal);
    fronts_.stop();
    const auto deadline = Clock::now() + kNodeEndWait;
    while (running() && Clock::now() < deadline) {
        reap(WNOHANG);
        if (running()) poll(nullptr, 0, 10);
    }
    for (pid_t pid : pids_)
        if (pid > 0) kill(pid, SIGKILL);
    if (pool_.forker_pid() > 0) kill(pool_.forker_pid(), SIGKILL);
    fronts_.kill_all();
    while (running()) reap(0);
}

}  // namespace

Result<ListenAddress> parse_listen_address(const std::string &text)
{
    const std::string hint = "give ADDR:PORT, such as 127.0.0.1:2323 or [::1]:2323";
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return Failed{"bad address \"" + text + "\": " + hint};
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    bool digits = port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(port) > 65535) return Failed{"bad port \"" + port + "\": " + hint};
    return ListenAddress{host, port};
}

int run_listener(const ListenConfig &config, const RunConfig &base)
{
    // Callers who log on are named in their nodes' lines, not here.
    ActivityLog log(base.log_file, 0, base.logon ? "" : base.session.caller);
    Listener listener(config, base, log);
    Problem problem = listener.open_endpoints();
    if (!problem) problem = listener.open_reports();
    if (problem) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    // Each node starts with the plug-ins loaded and resolved, as yet unrun.
    for (const std::string &name : base.modules)
        if (auto file = find_module(base.session.modules_dir, name)) preload_module(*file);
    sigset_t watched, old_mask;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, s);
    sigprocmask(SIG_BLOCK, &watched, &old_mask);
    sigset_t child_mask = old_mask;
    sigaddset(&child_mask, SIGHUP);
    sigaddset(&child_mask, SIGTERM);
    sigaddset(&child_mask, kBoardStopSignal);
    const int status = listener.serve(watched, child_mask);
    notify_stopping();
    listener.stop_all();
    log.write_as(0, "listener stopped");
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return status;
}

}  // namespace kelmo
