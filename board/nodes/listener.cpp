#include "board/nodes/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/connections.h"
#include "board/nodes/caller_handoff.h"

namespace kelmo {
namespace {

const char kBusy[] = "All nodes are busy, please call again later.\r\n";
constexpr std::chrono::seconds kNodeEndWait{10};

// The listening socket, or -1 with a message.
int open_listener(const ListenAddress &address, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (int e = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found)) {
        error = "cannot listen on " + address.host + " port " + address.port + ": " +
                gai_strerror(e);
        return -1;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
        error = "cannot listen on " + address.host + " port " + address.port + ": " +
                std::strerror(errno);
        if (fd >= 0) close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

std::string bound_port(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    in_port_t port = address.ss_family == AF_INET6
                         ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&address)->sin_port;
    return std::to_string(ntohs(port));
}

std::string how_it_ended(int status)
{
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

enum class CallerKind { telnet, web };

// The node processes, by node number, and the web front's process.
class NodePool {
public:
    NodePool(const ListenConfig &config, const RunConfig &base, ActivityLog &log,
             const sigset_t &child_mask)
        : config_(config), base_(base), log_(log), child_mask_(child_mask),
          pids_(config.nodes + 1, 0) {}

    // Serves the caller on fd on the lowest free node, or tells them all
    // nodes are busy; fd is closed here either way.
    void admit(int fd, const std::string &peer, CallerKind kind);
    // Starts the web front on channel (its end of the listener's).
    void start_front(const WebFrontConfig &web, int channel);
    // Logs and frees whatever process ended.
    void reap(int wait_flags);
    // Ends every node's session as a hang-up, stops the web front and waits
    // for all of them.
    void stop_all();

    std::vector<int> listener_fds;  // closed in every child

private:
    int free_node() const;
    bool running() const;
    // In a new child: the listener's descriptors closed, signals as a node
    // needs them (SIGHUP and SIGTERM stay blocked until its session watches
    // them, so none is lost).
    void become_child();

    const ListenConfig &config_;
    const RunConfig &base_;
    ActivityLog &log_;
    const sigset_t &child_mask_;
    std::vector<pid_t> pids_;  // by node number; 0: free
    pid_t front_ = 0;
};

int NodePool::free_node() const
{
    for (size_t n = 1; n < pids_.size(); ++n)
        if (pids_[n] == 0) return static_cast<int>(n);
    return 0;
}

void NodePool::become_child()
{
    for (int fd : listener_fds) close(fd);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGINT, SIG_IGN);  // a Ctrl-C at the sysop's terminal is the listener's
    sigprocmask(SIG_SETMASK, &child_mask_, nullptr);
}

void NodePool::admit(int fd, const std::string &peer, CallerKind kind)
{
    Fd caller(fd);
    int node = free_node();
    if (node == 0) {
        log_.write_as(0, "connection from " + peer + " refused: all " +
                             std::to_string(config_.nodes) + " nodes busy");
        ssize_t ignored = send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
        return;
    }
    log_.write_as(node, "connection from " + peer);
    pid_t pid = fork();
    if (pid < 0) log_.write_as(node, "cannot start a node: " + std::string(std::strerror(errno)));
    if (pid != 0) {
        if (pid > 0) pids_[node] = pid;
        return;
    }
    become_child();
    int status = 2;
    try {
        RunConfig run = base_;
        run.node = node;
        status = kind == CallerKind::telnet
                     ? serve_telnet(run, fd, TelnetCodec::Mode::negotiate, config_.charset,
                                    "telnet caller", peer)
                     : serve_plain(run, fd, config_.charset, "web caller", peer);
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: node " << node << ": " << e.what() << "\n";
    }
    _exit(status);
}

void NodePool::start_front(const WebFrontConfig &web, int channel)
{
    pid_t pid = fork();
    if (pid < 0) log_.write_as(0, "cannot start the web front: " + std::string(std::strerror(errno)));
    if (pid != 0) {
        front_ = pid > 0 ? pid : 0;
        return;
    }
    become_child();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    exec_web_front(web, channel);
}

void NodePool::reap(int wait_flags)
{
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, wait_flags)) > 0;) {
        if (pid == front_) {
            front_ = 0;
            log_.write_as(0, "web front ended: " + how_it_ended(status));
        }
        for (size_t n = 1; n < pids_.size(); ++n) {
            if (pids_[n] != pid) continue;
            pids_[n] = 0;
            log_.write_as(static_cast<int>(n), "node process ended: " + how_it_ended(status));
        }
        if (wait_flags == 0) return;
    }
}

bool NodePool::running() const
{
    for (pid_t pid : pids_)
        if (pid > 0) return true;
    return front_ > 0;
}

void NodePool::stop_all()
{
    for (pid_t pid : pids_)
        if (pid > 0) kill(pid, SIGHUP);
    if (front_ > 0) kill(front_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kNodeEndWait;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        reap(WNOHANG);
        if (running()) poll(nullptr, 0, 10);
    }
    for (pid_t pid : pids_)
        if (pid > 0) kill(pid, SIGKILL);
    if (front_ > 0) kill(front_, SIGKILL);
    while (running()) reap(0);
}

// What the listener waits on, by position in its poll set.
enum Watch { kSignals, kTelnet, kWeb, kWatches };

}  // namespace

std::optional<std::string> parse_listen_address(const std::string &text, ListenAddress &out)
{
    const std::string hint = "give ADDR:PORT, such as 127.0.0.1:2323 or [::1]:2323";
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return "bad address \"" + text + "\": " + hint;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    bool digits = port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(port) > 65535) return "bad port \"" + port + "\": " + hint;
    out = {host, port};
    return std::nullopt;
}

int run_listener(const ListenConfig &config, const RunConfig &base)
{
    // Callers who log on are named in their nodes' lines, not here.
    ActivityLog log(base.log_file, 0, base.logon ? "" : base.session.caller);

    Fd telnet, web_channel, front_channel;
    if (config.telnet) {
        std::string error;
        telnet.reset(open_listener(*config.telnet, error));
        if (telnet.get() < 0) {
            std::cerr << "bbs-host: " << error << "\n";
            return 2;
        }
    }
    if (config.web) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            std::cerr << "bbs-host: cannot start the web front: " << std::strerror(errno) << "\n";
            return 2;
        }
        web_channel.reset(pair[0]);
        front_channel.reset(pair[1]);
    }
    sigset_t watched, old_mask;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, s);
    sigprocmask(SIG_BLOCK, &watched, &old_mask);
    sigset_t child_mask = old_mask;
    sigaddset(&child_mask, SIGHUP);
    sigaddset(&child_mask, SIGTERM);
    Fd signals(signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));

    NodePool pool(config, base, log, child_mask);
    pool.listener_fds = {telnet.get(), web_channel.get(), signals.get()};
    if (config.web) {
        WebFrontConfig web = *config.web;  // its lines in the log as the listener's
        web.log_file = base.log_file;
        web.log_caller = base.logon ? "" : base.session.caller;
        pool.start_front(web, front_channel.get());
        front_channel.reset();
    }
    if (config.telnet) {
        const std::string where = config.telnet->host + ":" + bound_port(telnet.get());
        log.write_as(0, "listening on " + where + ", " + std::to_string(config.nodes) + " nodes");
        std::cerr << "bbs-host: listening on " + where + "\n";  // one write: it is awaited
    }
    int status = 0;
    for (bool stopping = false; !stopping;) {
        pollfd fds[kWatches] = {{signals.get(), POLLIN, 0}, {telnet.get(), POLLIN, 0},
                                {web_channel.get(), POLLIN, 0}};
        if (poll(fds, kWatches, -1) < 0 && errno != EINTR) break;
        if (fds[kTelnet].revents & POLLIN)
            for (int fd; (fd = accept4(telnet.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                pool.admit(fd, peer_name(fd), CallerKind::telnet);
        if (fds[kWeb].revents & (POLLIN | POLLHUP)) {
            int fd = -1;
            std::string peer;
            if (take_over_caller(web_channel.get(), fd, peer)) {
                pool.admit(fd, peer, CallerKind::web);
            } else {
                web_channel.reset();  // the front is gone; telnet callers go on
                if (!config.telnet) {
                    log.write_as(0, "listener stopping: the web front is gone");
                    stopping = true;
                    status = 2;
                }
            }
        }
        signalfd_siginfo info{};
        while (read(signals.get(), &info, sizeof info) == sizeof info) {
            int number = static_cast<int>(info.ssi_signo);
            if (number == SIGCHLD) pool.reap(WNOHANG);
            if (number == SIGTERM || number == SIGINT) {
                log.write_as(0, std::string("listener stopping: SIG") + sigabbrev_np(number));
                stopping = true;
            }
        }
    }
    telnet.reset();
    pool.stop_all();
    log.write_as(0, "listener stopped");
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return status;
}

}  // namespace kelmo
