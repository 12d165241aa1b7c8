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

#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/net/caller_handoff.h"
#include "board/net/ip_address.h"
#include "board/net/listening_socket.h"
#include "board/net/peer_name.h"
#include "board/problem.h"
#include "board/ssh/algorithms.h"
#include "board/ssh/host_key.h"
#include "board/ssh/ssh_caller.h"

namespace kelmo {
namespace {

// Callers at once in the front, logging on or relayed; the ones beyond are
// let go at once, so a flood of half-open connections costs a bounded amount.
constexpr size_t kMaxCallers = 256;
// The key exchange, the log-on and opening the shell, all within this.
constexpr unsigned kLogonSeconds = 60;

struct BindFree {
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
struct SessionFree {
    void operator()(ssh_session session) const { ssh_free(session); }
};

// fd's peer's address without the port, written as the listener writes
// it: what the back-off counts by.
std::string address_of(int fd)
{
    const auto address = peer_address(peer_name(fd));
    return address ? address->text() : "";
}

// What a child of the front is given besides its connection.
struct ChildSetup {
    const UsersFile *users;
    const CallerKeys *keys;
    ActivityLog &log;
    int channel;
    std::chrono::seconds wait;  // the back-off before its log-on
};

// In a child of the front: serves the caller on fd, then ends.
[[noreturn]] void serve_child(ssh_bind bind, int fd, const ChildSetup &child)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A caller who does not get as far as a shell is let go.
    alarm(kLogonSeconds + static_cast<unsigned>(child.wait.count()));
    std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree> session(ssh_new());
    long timeout = kLogonSeconds;
    if (session) ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    if (session && ssh_bind_accept_fd(bind, session.get(), fd) == SSH_OK) {
        const int methods = SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
        ssh_set_auth_methods(session.get(), child.users ? methods : SSH_AUTH_METHOD_NONE);
        SshCallerSetup setup;
        setup.users = child.users;
        setup.keys = child.keys;
        setup.log = &child.log;
        setup.channel = child.channel;
        setup.peer = peer_name(fd);
        setup.handed_over = [] {
            alarm(0);
            // From now on the board's stopping ends the caller through the node.
            signal(SIGTERM, SIG_IGN);
        };
        setup.wait = child.wait;
        // The listener counts the failures with every other kind's.
        const std::string address = address_of(fd);
        if (child.users && !address.empty())
            setup.failed = [to = child.channel, address] { report_logon_failure(to, address); };
        serve_ssh_caller(session.get(), setup);
    }
    _exit(0);
}

class Front {
public:
    Front(const SshFrontConfig &config, int channel, ActivityLog &log)
        : config_(config), channel_(channel), log_(log) {}
    int run();

private:
    // The host key, the SSH library and the listening socket.
    Problem start();
    void accept_caller();
    void take_answer();
    void serve_caller(Fd fd, std::chrono::seconds wait);
    void reap();
    void stop();

    const SshFrontConfig &config_;
    int channel_;
    ActivityLog &log_;
    std::optional<UsersFile> users_;
    std::optional<CallerKeys> keys_;
    std::unique_ptr<std::remove_pointer_t<ssh_bind>, BindFree> bind_;
    Fd listener_, signals_;
    sigset_t old_mask_{};
    std::set<pid_t> callers_;
    // Callers whose back-off the listener is asked, oldest first: its
    // answers come in the order asked.
    std::deque<Fd> asking_;
};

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
    auto socket = open_listening_socket(config_.host, config_.port);
    if (!socket) return socket.problem();
    listener_ = std::move(*socket);
    return std::nullopt;
}

void Front::accept_caller()
{
    Fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd || callers_.size() + asking_.size() >= kMaxCallers) return;
    if (!users_) return serve_caller(std::move(fd), std::chrono::seconds(0));
    // Guests have no password to slow down; callers of the users file wait
    // as the listener says.
    const std::string address = address_of(fd.get());
    if (address.empty()) return serve_caller(std::move(fd), std::chrono::seconds(0));
    if (ask_logon_wait(channel_, address)) asking_.push_back(std::move(fd));
}

void Front::take_answer()
{
    const auto wait = take_logon_wait(channel_);
    if (asking_.empty()) return;
    Fd fd = std::move(asking_.front());
    asking_.pop_front();
    // Without an answer the caller is let go rather than let try unslowed.
    if (wait) serve_caller(std::move(fd), *wait);
}

void Front::serve_caller(Fd fd, std::chrono::seconds wait)
{
    pid_t pid = fork();
    if (pid == 0) {
        listener_.reset();
        signals_.reset();
        asking_.clear();
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        serve_child(bind_.get(), fd.release(),
                    {users_ ? &*users_ : nullptr, keys_ ? &*keys_ : nullptr, log_, channel_, wait});
    }
    if (pid > 0) callers_.insert(pid);
    if (pid < 0) log_.write("cannot serve an SSH caller: " + std::string(std::strerror(errno)));
}

void Front::reap()
{
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) callers_.erase(pid);
}

void Front::stop()
{
    listener_.reset();
    for (pid_t pid : callers_) kill(pid, SIGTERM);  // relayed callers ignore it: their nodes end them
    while (!callers_.empty()) {
        pid_t pid = waitpid(-1, nullptr, 0);
        if (pid < 0) break;
        callers_.erase(pid);
    }
}

int Front::run()
{
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&watched, s);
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
        pollfd fds[3] = {{signals_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}, {channel_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents & (POLLHUP | POLLERR)) break;
        if (fds[2].revents & POLLIN) take_answer();
        if (fds[1].revents & POLLIN) accept_caller();
        signalfd_siginfo info{};
        bool stopping = false;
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
