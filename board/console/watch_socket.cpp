#include "board/console/watch_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>

namespace kelmo {
namespace {

constexpr std::string_view kHelloStart = "kelmo-watch/1 node=";
constexpr std::string_view kHelloCaller = " caller=";
constexpr std::string_view kStatusStart = "kelmo-status/1";

// Control characters become '?', so a value can hold neither the tab that ends a field nor the
// newline that ends a line. The cast lets bytes from 0x80 up through: as signed chars they would
// be negative and count as controls.
std::string field_text(std::string_view value)
{
    std::string out;
    for (char c : value) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

// The fields of a status line after its start, by name.
std::optional<std::string> status_field(std::string_view line, std::string_view name)
{
    // The leading tab ties the match to the start of a field, so "since=" inside another value is
    // not taken for one. Fields may come in any order, and unknown ones are ignored.
    const std::string key = "\t" + std::string(name) + "=";
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + key.size();
    // For the last field find gives npos, and substr cuts the huge count down to the end of the
    // line.
    return std::string(line.substr(from, line.find('\t', from) - from));
}

constexpr std::chrono::seconds kGreetingWait{5};
// Tested before each read, not after: 1023 bytes held still allow one more read of 4096, so at
// most 5119 are gathered.
constexpr size_t kLongestGreeting = 1024;

// Digits only, so a minus sign is refused. Eighteen digits stay below the long long limit of about
// 9.2e18, so the sum cannot overflow.
bool whole_number(const std::string &text, long long &out)
{
    if (text.empty() || text.size() > 18) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

bool socket_address(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // An exact fit is refused too, as the copy below includes the closing NUL.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string error_text(const std::string &what) { return what + ": " + std::strerror(errno); }

// Clears path for a new socket; a message when something there must stay.
Problem clear_stale(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(error_text(path));
    if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket; left alone";
    if (connect_watch_socket(path)) return path + " is in use by a running node";
    if (errno != ECONNREFUSED) return error_text(path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return error_text("cannot remove " + path);
    return std::nullopt;
}

}  // namespace

// A relative XDG_RUNTIME_DIR is ignored, since processes started in different directories would
// not meet. The user id keeps users apart under /tmp: id 1000 gets /tmp/kelmo-1000.
std::string default_run_dir()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
    return base + "/kelmo-" + std::to_string(geteuid());
}

std::string run_dir_or_default(const std::string &dir)
{
    return dir.empty() ? default_run_dir() : dir;
}

std::string board_run_dir(const std::string &settings_dir)
{
    std::error_code ec;
    // Links and dots are resolved before hashing, so different spellings of one settings directory
    // lead to the same run directory.
    std::filesystem::path board = std::filesystem::weakly_canonical(settings_dir, ec);
    if (ec) board = std::filesystem::absolute(settings_dir, ec);
    // FNV-1a: short enough for a socket path, the same for every node.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : board.lexically_normal().string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/board-%016llx", static_cast<unsigned long long>(hash));
    return default_run_dir() + name;
}

Problem prepare_run_dir(const std::string &dir)
{
    // A board's own directory sits in the default one, made first.
    const std::string base = default_run_dir();
    if (dir.size() > base.size() && dir.compare(0, base.size() + 1, base + "/") == 0 &&
        dir.find('/', base.size() + 1) == std::string::npos)
        if (auto problem = prepare_run_dir(base)) return problem;
    if (mkdir(dir.c_str(), 0700) == 0) {
        if (chmod(dir.c_str(), 0700) != 0) return error_text("run directory " + dir);
    } else if (errno != EEXIST) {
        return error_text("cannot make run directory " + dir);
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return error_text("run directory " + dir);
    if (!S_ISDIR(st.st_mode)) return "run directory " + dir + " is not a directory";
    if (st.st_uid != geteuid())
        return "run directory " + dir + " belongs to user id " + std::to_string(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return "run directory " + dir + " lets group or others in (give it mode 0700)";
    return std::nullopt;
}

std::string node_socket_path(const std::string &dir, int node)
{
    return dir + "/node-" + std::to_string(node) + ".sock";
}

Result<Fd> open_watch_socket(const std::string &path)
{
    sockaddr_un address;
    if (!socket_address(path, address)) return Failed{"socket path " + path + " is too long"};
    // Must come before bind, which fails when the path exists.
    if (auto stays = clear_stale(path)) return Failed{*stays};
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Failed{error_text("socket")};
    // The mode is narrowed before listen: until then connections are refused, so none gets in
    // under the wider mode bind may have given.
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 8) != 0)
        return Failed{error_text("cannot listen on " + path)};
    return fd;
}

std::string waiting_socket_path(const std::string &dir, pid_t pid)
{
    return dir + "/ready-" + std::to_string(pid) + ".sock";
}

void remove_stale_waiting_socket(const std::string &dir, pid_t pid)
{
    static_cast<void>(clear_stale(waiting_socket_path(dir, pid)));
}

Result<WaitingWatchSocket> open_waiting_watch_socket(const std::string &dir)
{
    if (auto problem = prepare_run_dir(dir)) return Failed{*problem};
    WaitingWatchSocket s{Fd(), dir, waiting_socket_path(dir, getpid())};
    auto fd = open_watch_socket(s.path);
    if (!fd) return Failed{fd.problem()};
    s.fd = std::move(*fd);
    return s;
}

Result<Fd> place_watch_socket(WaitingWatchSocket &s, const std::string &path)
{
    Fd fd = std::move(s.fd);
    Problem problem = clear_stale(path);
    if (!problem && rename(s.path.c_str(), path.c_str()) != 0) problem = error_text("cannot move " + s.path);
    if (!problem) return fd;
    unlink(s.path.c_str());
    return Failed{*problem};
}

Fd connect_watch_socket(const std::string &path)
{
    sockaddr_un address;
    if (!socket_address(path, address)) {
        errno = ENAMETOOLONG;
        return Fd();
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // Closing the descriptor may change errno, which clear_stale and run_spy read after an
        // empty Fd.
        const int saved = errno;
        fd.reset();
        errno = saved;
    }
    return fd;
}

// Asks the kernel who is at the other end and accepts this process's own user or root. uid and pid
// are filled in on a refusal too, and stay -1 when the kernel gives no answer.
bool peer_may_watch(int fd, uid_t &uid, pid_t &pid)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    uid = static_cast<uid_t>(-1);
    pid = -1;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    uid = cred.uid;
    pid = cred.pid;
    return uid == geteuid() || uid == 0;
}

std::string watch_hello(int node, std::string_view caller)
{
    return std::string(kHelloStart) + std::to_string(node) + std::string(kHelloCaller) +
           field_text(caller) + "\n";
}

std::string watch_status_line(const WatchStatus &status)
{
    return std::string(kStatusStart) + "\tkind=" + field_text(status.kind) + "\taddress=" +
           field_text(status.address) + "\tsince=" + std::to_string(status.since) +
           "\tidle=" + std::to_string(status.idle) + "\tmodule=" + field_text(status.module) +
           (status.kept ? "\tkept=1" : "") +
           (status.away >= 0 ? "\taway=" + std::to_string(status.away) : "") +
           (status.token.empty() ? "" : "\ttoken=" + field_text(status.token)) + "\n";
}

bool parse_watch_status(std::string_view line, WatchStatus &status)
{
    if (line.substr(0, kStatusStart.size()) != kStatusStart) return false;
    auto kind = status_field(line, "kind");
    auto address = status_field(line, "address");
    auto since = status_field(line, "since");
    auto idle = status_field(line, "idle");
    auto module = status_field(line, "module");
    if (!kind || !address || !since || !idle || !module) return false;
    WatchStatus s{*kind, *address, 0, 0, *module};
    if (!whole_number(*since, s.since) || !whole_number(*idle, s.idle)) return false;
    // Fields a node of an earlier version does not send.
    s.kept = status_field(line, "kept") == "1";
    if (auto away = status_field(line, "away"); away && !whole_number(*away, s.away)) return false;
    s.token = status_field(line, "token").value_or("");
    status = s;
    return true;
}

bool parse_watch_hello(std::string_view line, int &node, std::string &caller)
{
    if (line.substr(0, kHelloStart.size()) != kHelloStart) return false;
    line.remove_prefix(kHelloStart.size());
    size_t split = line.find(kHelloCaller);
    // The number must have one to five digits, so it fits an int. For "3 caller=Ann" split is 1,
    // node becomes 3 and the caller is the rest, spaces included.
    if (split == 0 || split == std::string_view::npos || split > 5) return false;
    int number = 0;
    for (char c : line.substr(0, split)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    node = number;
    caller = line.substr(split + kHelloCaller.size());
    return true;
}

std::string watch_unreachable(int node, const std::string &path, int error)
{
    const std::string which = "node " + std::to_string(node);
    if (error == ENOENT) return "no " + which + " is running (no " + path + ")";
    if (error == ECONNREFUSED) return which + " is not answering on " + path;
    return "cannot reach " + which + " on " + path + ": " + std::strerror(error);
}

// Both lines must arrive before one shared deadline, however many reads they take. greeting and
// rest are set only on success.
bool read_watch_greeting(int fd, WatchGreeting &greeting, std::string &rest)
{
    const auto deadline = std::chrono::steady_clock::now() + kGreetingWait;
    std::string got;
    // With no newline yet, the inner find gives npos, and adding 1 wraps it to 0, so the outer
    // search also finds nothing.
    auto second_line = [&got] { return got.find('\n', got.find('\n') + 1); };
    while ((got.find('\n') == std::string::npos || second_line() == std::string::npos) &&
           got.size() < kLongestGreeting) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // Time run out must be caught before poll, which takes a negative timeout as waiting
        // forever.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
    }
    const size_t first = got.find('\n');
    const size_t second = second_line();
    if (first == std::string::npos || second == std::string::npos) return false;
    WatchGreeting g;
    if (!parse_watch_hello(std::string_view(got).substr(0, first), g.node, g.caller) ||
        !parse_watch_status(std::string_view(got).substr(first + 1, second - first - 1), g.status))
        return false;
    greeting = g;
    // A read may run past the greeting; those bytes already belong to the caller's screen, and
    // run_spy shows them before it reads more.
    rest = got.substr(second + 1);
    return true;
}

}  // namespace kelmo
