#include "board/console/node_return.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/console/watch_socket.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kAnswerWait{60};
constexpr std::chrono::seconds kTakenWait{5};

std::string field_value(std::string_view value)
{
    std::string out;
    for (char c : value) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

std::optional<std::string> field(std::string_view line, std::string_view name)
{
    const std::string key = "\t" + std::string(name) + "=";
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + key.size();
    return std::string(line.substr(from, line.find('\t', from) - from));
}

std::optional<uint16_t> small_number(const std::optional<std::string> &text)
{
    if (!text || text->empty() || text->size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// The caller's answer: true for Enter, false for N; nothing when they left
// or did not answer in time.
std::optional<bool> answer(CallerLink &link)
{
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::string key;
        if (!link.receive(key, 1, left)) return std::nullopt;
        if (key == "\r" || key == "\n") return true;
        if (key == "n" || key == "N") return false;
    }
}

// Waits for the node's word that it took the line.
bool taken(int sock)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kTakenWait;
    while (got.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[256];
        const ssize_t n = ::read(sock, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got == kReturnTaken;
}

// An address without its port.
std::string host_part(const std::string &address)
{
    const size_t colon = address.rfind(':');
    return colon == std::string::npos ? address : address.substr(0, colon);
}

// Whether the node greeting names keeps this caller for line: the one
// whose page holds line's token, or else one kept by name; a caller a board
// named is asked only by that board's calls (the node checks again).
bool keeps_for(const WatchGreeting &greeting, const ReturningLine &line)
{
    if (!line.token.empty())
        return !greeting.status.token.empty() && greeting.status.token == token_digest_text(line.token);
    if (greeting.caller != line.caller || !greeting.status.kept) return false;
    return line.kind != "rlogin" || (greeting.status.kind == "rlogin" &&
                                     host_part(greeting.status.address) == host_part(line.address));
}

// Hands fd to node; false when the node is gone or refused it.
bool hand_to(const std::string &run_dir, int node, int fd, const ReturningLine &line)
{
    Fd sock = connect_watch_socket(node_socket_path(run_dir, node));
    WatchGreeting greeting;
    std::string rest;
    if (!sock || !read_watch_greeting(sock.get(), greeting, rest) || !keeps_for(greeting, line))
        return false;
    ReturningLine told = line;
    if (!line.token.empty()) told.caller = greeting.caller;  // the page knows no name, only its token
    const std::string command = std::string(1, kWatchCommand) + return_command(told);
    return send_with_fd(sock.get(), command, fd) && taken(sock.get());
}

}  // namespace

std::string return_command(const ReturningLine &line)
{
    return std::string(kReturnCommand) + "\tcaller=" + field_value(line.caller) +
           "\tkind=" + field_value(line.kind) + "\taddress=" + field_value(line.address) +
           "\tcharset=" + field_value(line.charset) + "\tterm=" + field_value(line.terminal_type) +
           "\tcolumns=" + std::to_string(line.columns) + "\trows=" + std::to_string(line.rows) +
           (line.token.empty() ? "" : "\ttoken=" + field_value(line.token)) + "\n";
}

bool parse_return_command(std::string_view line, ReturningLine &out)
{
    if (line.substr(0, kReturnCommand.size() + 1) != std::string(kReturnCommand) + "\t") return false;
    auto caller = field(line, "caller"), kind = field(line, "kind"), address = field(line, "address"),
         charset = field(line, "charset"), term = field(line, "term");
    auto columns = small_number(field(line, "columns")), rows = small_number(field(line, "rows"));
    if (!caller || !kind || !address || !charset || !term || !columns || !rows) return false;
    out = {*caller, *kind, *address, *charset, *term, *columns, *rows, field(line, "token").value_or("")};
    return true;
}

bool send_with_fd(int sock, std::string_view bytes, int fd)
{
    iovec iov{const_cast<char *>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    do n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

long receive_with_fd(int sock, char *buffer, size_t size, Fd &passed)
{
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (!passed) passed = Fd(fd);
            else ::close(fd);
        }
    }
    return n;
}

std::optional<int> node_kept_for(const std::string &run_dir, const ReturningLine &line, int own)
{
    DIR *dir = opendir(run_dir.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<int> found;
    while (dirent *entry = readdir(dir)) {
        int node = 0;
        char tail[8] = {};
        if (std::sscanf(entry->d_name, "node-%d.soc%1s", &node, tail) != 2 || node == own ||
            node_socket_path(run_dir, node) != run_dir + "/" + entry->d_name)
            continue;
        Fd sock = connect_watch_socket(node_socket_path(run_dir, node));
        WatchGreeting greeting;
        std::string rest;
        if (sock && read_watch_greeting(sock.get(), greeting, rest) && keeps_for(greeting, line)) {
            found = node;
            break;
        }
    }
    closedir(dir);
    return found;
}

Returned offer_return(CallerLink &link, ActivityLog &log, const std::string &run_dir, int own,
                      int fd, const ReturningLine &line)
{
    const auto node = node_kept_for(run_dir, line, own);
    if (!node) return Returned::new_call;
    link.send("\r\nYou were on node " + std::to_string(*node) + " a moment ago. " +
              std::string(kReturnQuestion) + "\r\n");
    const auto back = answer(link);
    if (!back) return Returned::gone;
    if (!*back) {
        log.write("caller chose a new call over node " + std::to_string(*node));
        return Returned::new_call;
    }
    if (hand_to(run_dir, *node, fd, line)) {
        log.write("caller handed back to node " + std::to_string(*node));
        return Returned::handed;
    }
    log.write("node " + std::to_string(*node) + " could not take its caller back; a new call");
    link.send("\r\nThat call has ended; here is a new one.\r\n");
    return Returned::new_call;
}

bool return_by_token(ActivityLog &log, const std::string &run_dir, int own, int fd, const ReturningLine &line)
{
    const auto node = node_kept_for(run_dir, line, own);
    if (!node) {
        log.write("the page's resume token is held by no node; a new call");
        return false;
    }
    if (hand_to(run_dir, *node, fd, line)) {
        log.write("caller's page handed back to node " + std::to_string(*node) + " by its resume token");
        return true;
    }
    log.write("node " + std::to_string(*node) + " could not take its caller back; a new call");
    return false;
}

}  // namespace kelmo
