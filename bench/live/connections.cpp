#include "bench/live/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/ini_store.h"
#include "tests/support/pty_process.h"

namespace kelmo::bench {
namespace {

constexpr int kDoorHandle = 5;
const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
const std::string kWontTerminalType = {'\xff', '\xfc', '\x18'};

const PerfEvent kSocketWrites = {"syscalls:sys_enter_sendto", ""};
const PerfEvent kTerminalWrites = {"syscalls:sys_enter_write", "fd == 1"};

int run_dirs = 0;

// A run directory of its own for each host, so nodes of the same number
// never take each other's watch socket.
std::string fresh_run_dir(const Board &board)
{
    return board.dir.file("run-" + std::to_string(++run_dirs));
}

std::vector<std::string> session_options(const Board &board)
{
    return {"--settings", board.dir.path(), "--flags", "2"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // The caller's keys go out at once: only the host's side is measured.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

Board::Board()
{
    test::copy_sample_board(dir);
    for (int n = 1; n <= 5; ++n)
        status_texts.push_back(ini_read(dir.file("ZUL!KIT.INI"), "SLine" + std::to_string(n)));
    dir.write("DOOR32.SYS", "2\r\n" + std::to_string(kDoorHandle) +
                                "\r\n38400\r\nSome BBS\r\n17\r\nGus Test\r\nGuest\r\n20\r\n30\r\n1\r\n3\r\n");
}

const char *way_name(Way way)
{
    switch (way) {
    case Way::pty: return "local terminal (pty)";
    case Way::listen: return "telnet node (--listen)";
    case Way::door: return "door socket (--door32)";
    case Way::inetd: return "inetd socket (--telnet)";
    }
    return "?";
}

Caller::Caller(Caller &&other) noexcept
    : fd_(other.fd_), pid_(other.pid_), own_child_(other.own_child_),
      host_(std::move(other.host_)), write_event_(other.write_event_),
      got_(std::move(other.got_)), arrivals_(other.arrivals_), closed_(other.closed_)
{
    other.fd_ = -1;
    other.own_child_ = false;
}

Caller::~Caller()
{
    if (fd_ >= 0) close(fd_);
    if (own_child_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Caller::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send to host failed");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool Caller::read_some(milliseconds wait)
{
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[65536];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        closed_ = true;  // EIO on a pty whose other side closed
        return false;
    }
    got_.append(buffer, static_cast<size_t>(n));
    ++arrivals_;
    // Answered at once, as a PC terminal does, so no start waits for it.
    if (!answered_ && got_.find("\x1b[6n") != std::string::npos) {
        answered_ = true;
        send("\x1b[1;4R");
    }
    return true;
}

Caller Caller::adopt(int fd)
{
    Caller c;
    c.fd_ = fd;
    return c;
}

bool Caller::wait_any(milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (got_.empty())
        if (Clock::now() >= end || !read_some(milliseconds(50))) return false;
    return true;
}

bool Caller::wait_for(std::string_view text, milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (got_.find(text) == std::string::npos)
        if (Clock::now() >= end || !read_some(milliseconds(50))) return false;
    return true;
}

bool Caller::wait_repaint(const Board &board, milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    auto painted = [&] {
        return std::any_of(board.status_texts.begin(), board.status_texts.end(),
                           [&](const std::string &t) { return got_.ends_with(t); });
    };
    while (!painted())
        if (Clock::now() >= end || !read_some(milliseconds(50))) return false;
    return true;
}

bool Caller::wait_closed(milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (!closed_) {
        if (Clock::now() >= end) return false;
        read_some(milliseconds(50));
    }
    return true;
}

Caller serve(Way way, const Board &board, const std::vector<std::string> &env, int socket_type)
{
    Caller c;
    const std::vector<std::string> module = {"KELMO"};
    if (way == Way::pty) {
        c.pid_ = test::spawn_on_pty(joined(joined({host_binary(), "--user", "Guest"},
                                            session_options(board)), module),
                              env, c.fd_);
        c.own_child_ = true;
        c.write_event_ = kTerminalWrites;
    } else if (way == Way::door || way == Way::inetd) {
        int pair[2];
        if (socketpair(AF_UNIX, (socket_type ? socket_type : SOCK_STREAM) | SOCK_CLOEXEC, 0,
                       pair) != 0)
            throw std::runtime_error("socketpair failed");
        std::vector<std::string> argv =
            way == Way::door ? std::vector<std::string>{host_binary(), "--door32",
                                                        board.dir.file("DOOR32.SYS")}
                             : std::vector<std::string>{host_binary(), "--telnet", "--user",
                                                        "Guest"};
        argv = joined(joined(joined(argv, session_options(board)),
                             {"--run-dir", fresh_run_dir(board)}),
                      module);
        std::map<int, int> fds = way == Way::door ? std::map<int, int>{{kDoorHandle, pair[1]}}
                                                  : std::map<int, int>{{0, pair[1]}, {1, pair[1]}};
        c.host_ = std::make_unique<test::HostProcess>(argv, fds, env);
        close(pair[1]);
        c.fd_ = pair[0];
        c.pid_ = c.host_->pid();
        c.write_event_ = kSocketWrites;
        if (way == Way::inetd) c.send(kWontTerminalType);
    } else {
        throw std::logic_error("a --listen caller comes from Listener::call");
    }
    if (!c.wait_for(board.status_texts[0])) throw std::runtime_error("no choice screen");
    c.forget();
    return c;
}

Listener::Listener(const Board &board, int nodes, const std::vector<std::string> &env)
    : host_(joined(joined({host_binary(), "--listen", "127.0.0.1:0", "--nodes",
                           std::to_string(nodes), "--user", "Guest", "--run-dir",
                           fresh_run_dir(board)},
                          session_options(board)),
                   {"KELMO"}),
            {}, env)
{
    if (!host_.wait_for_err("listening on")) throw std::runtime_error("listener did not start");
    port_ = test::listening_port(host_.err());
}

std::optional<Caller> Listener::call(const Board &board)
{
    Caller c;
    c.fd_ = connect_loopback(port_);
    c.write_event_ = kSocketWrites;
    c.send(kWontTerminalType);
    if (!c.wait_for(board.status_texts[0])) return std::nullopt;
    c.forget();
    for (pid_t node : serving_children(host_.pid())) {
        if (std::find(nodes_seen_.begin(), nodes_seen_.end(), node) != nodes_seen_.end())
            continue;
        nodes_seen_.push_back(node);
        c.pid_ = node;
    }
    if (c.pid_ < 0) return std::nullopt;
    return c;
}

std::optional<std::vector<std::string>> fixed_seconds(int seconds)
{
    if (access(kFakeTime, R_OK) != 0) return std::nullopt;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "FAKETIME=2026-01-01 10:00:%02d", seconds);
    return std::vector<std::string>{std::string("LD_PRELOAD=") + kFakeTime, stamp,
                                    "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"};
}

std::string host_binary() { return KELMO_BIN_DIR "/bbs-host"; }

std::string floor_binary() { return KELMO_BIN_DIR "/live_floor"; }

std::vector<pid_t> children(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
    std::vector<pid_t> found;
    for (pid_t child; in >> child;) found.push_back(child);
    return found;
}

std::vector<pid_t> serving_children(pid_t pid)
{
    std::vector<pid_t> found;
    for (pid_t child : children(pid)) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("kelmo-", 0) != 0) found.push_back(child);
    }
    return found;
}

long status_kib(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

}  // namespace kelmo::bench
