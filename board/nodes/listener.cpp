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
#include "board/connections.h"

namespace kelmo {
namespace {

const char kBusy[] = "All nodes are busy, please call again later.\r\n";
constexpr std::chrono::seconds kNodeEndWait{10};

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The listening socket, or a message.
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

class NodePool {
public:
    NodePool(const ListenConfig &config, const RunConfig &base, ActivityLog &log)
        : config_(config), base_(base), log_(log), pids_(config.nodes + 1, 0) {}

    void accept_from(int listener, const sigset_t &child_mask);
    // Logs and frees every node whose process ended.
    void reap(int wait_flags);
    // Ends every node's session as a hang-up and waits for all of them.
    void stop_all();

private:
    int free_node() const;
    void start_node(int node, int socket_fd, const std::string &peer, const sigset_t &child_mask);

public:
    std::vector<int> listener_fds;  // closed in every node

private:
    const ListenConfig &config_;
    const RunConfig &base_;
    ActivityLog &log_;
    std::vector<pid_t> pids_;  // by node number; 0: free
};

int NodePool::free_node() const
{
    for (size_t n = 1; n < pids_.size(); ++n)
        if (pids_[n] == 0) return static_cast<int>(n);
    return 0;
}

void NodePool::accept_from(int listener, const sigset_t &child_mask)
{
    for (;;) {
        Fd caller(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (caller.fd < 0) return;  // nothing more waiting (or a caller gone already)
        const std::string peer = peer_name(caller.fd);
        int node = free_node();
        if (node == 0) {
            log_.write_as(0, "connection from " + peer + " refused: all " +
                                 std::to_string(config_.nodes) + " nodes busy");
            ssize_t ignored = send(caller.fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)ignored;
            continue;
        }
        log_.write_as(node, "connection from " + peer);
        start_node(node, caller.fd, peer, child_mask);
    }
}

void NodePool::start_node(int node, int socket_fd, const std::string &peer,
                          const sigset_t &child_mask)
{
    pid_t pid = fork();
    if (pid < 0) {
        log_.write_as(node, "cannot start a node process: " + std::string(std::strerror(errno)));
        return;
    }
    if (pid > 0) {
        pids_[node] = pid;
        return;
    }
    // The node: its own signals, its own session; SIGHUP and SIGTERM stay
    // blocked until its session watches them, so none is lost.
    for (int fd : listener_fds) close(fd);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGINT, SIG_IGN);  // a Ctrl-C at the sysop's terminal is the listener's
    sigprocmask(SIG_SETMASK, &child_mask, nullptr);
    int status = 2;
    try {
        RunConfig config = base_;
        config.node = node;
        status = serve_telnet(config, socket_fd, TelnetCodec::Mode::negotiate, config_.charset,
                              "telnet caller from " + peer);
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: node " << node << ": " << e.what() << "\n";
    }
    _exit(status);
}

void NodePool::reap(int wait_flags)
{
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, wait_flags)) > 0;) {
        for (size_t n = 1; n < pids_.size(); ++n) {
            if (pids_[n] != pid) continue;
            pids_[n] = 0;
            log_.write_as(static_cast<int>(n), "node process ended: " + how_it_ended(status));
        }
        if (wait_flags == 0) return;
    }
}

void NodePool::stop_all()
{
    for (pid_t pid : pids_)
        if (pid > 0) kill(pid, SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + kNodeEndWait;
    auto running = [&] {
        for (pid_t pid : pids_)
            if (pid > 0) return true;
        return false;
    };
    while (running() && std::chrono::steady_clock::now() < deadline) {
        reap(WNOHANG);
        if (running()) poll(nullptr, 0, 10);
    }
    for (pid_t pid : pids_)
        if (pid > 0) kill(pid, SIGKILL);
    while (running()) reap(0);
}

}  // namespace

std::optional<std::string> parse_listen_address(const std::string &text, ListenAddress &out)
{
    const std::string hint = "give ADDR:PORT, such as 127.0.0.1:2323 or [::1]:2323";
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return "bad --listen value \"" + text + "\": " + hint;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    for (char c : port)
        if (c < '0' || c > '9' || port.size() > 5) return "bad --listen port \"" + port + "\": " + hint;
    if (std::stoi(port) > 65535) return "bad --listen port \"" + port + "\": " + hint;
    out = {host, port};
    return std::nullopt;
}

int run_listener(const ListenConfig &config, const RunConfig &base)
{
    ActivityLog log_off;
    std::optional<ActivityLog> log_file;
    if (!base.log_file.empty()) log_file.emplace(base.log_file, 0, base.session.caller);
    ActivityLog &log = log_file ? *log_file : log_off;

    std::string error;
    Fd listener(open_listener(config.address, error));
    if (listener.fd < 0) {
        std::cerr << "bbs-host: " << error << "\n";
        return 2;
    }
    sigset_t watched, old_mask;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, s);
    sigprocmask(SIG_BLOCK, &watched, &old_mask);
    sigset_t child_mask = old_mask;  // a node keeps SIGHUP and SIGTERM blocked for now
    sigaddset(&child_mask, SIGHUP);
    sigaddset(&child_mask, SIGTERM);
    Fd signals(signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));

    const std::string where = config.address.host + ":" + bound_port(listener.fd);
    log.write_as(0, "listening on " + where + ", " + std::to_string(config.nodes) + " nodes");
    std::cerr << "bbs-host: listening on " << where << "\n";

    NodePool pool(config, base, log);
    pool.listener_fds = {listener.fd, signals.fd};
    for (bool stopping = false; !stopping;) {
        pollfd fds[2] = {{listener.fd, POLLIN, 0}, {signals.fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) pool.accept_from(listener.fd, child_mask);
        if (!(fds[1].revents & POLLIN)) continue;
        signalfd_siginfo info{};
        while (read(signals.fd, &info, sizeof info) == sizeof info) {
            if (info.ssi_signo == SIGCHLD) pool.reap(WNOHANG);
            else if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                log.write_as(0, std::string("listener stopping: SIG") +
                                    sigabbrev_np(static_cast<int>(info.ssi_signo)));
                stopping = true;
                break;
            }
        }
    }
    close(listener.fd);
    listener.fd = -1;
    pool.stop_all();
    log.write_as(0, "listener stopped");
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return 0;
}

}  // namespace kelmo
