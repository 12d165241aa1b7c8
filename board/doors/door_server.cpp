#include "board/doors/door_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "board/quoted.h"

namespace kelmo {
namespace {

constexpr std::chrono::milliseconds kConnectWait{5000};
constexpr std::string_view kSpeed = "/38400";

struct Scheme {
    std::string_view prefix;
    DoorServer::Protocol protocol;
};
constexpr Scheme kSchemes[] = {
    {"rlogin://", DoorServer::Protocol::rlogin},
    {"telnet://", DoorServer::Protocol::telnet},
};

std::string problem_text(int error) { return std::strerror(error); }

// A source port below 1024 when the board may take one: rlogin servers
// trust only a client that could.
void bind_reserved_port(int fd, int family)
{
    if (::geteuid() != 0) return;
    for (int port = 1023; port >= 512; --port) {
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0) return;
    }
}

// One address tried within the wait: the connected socket, or the error.
Result<Fd> connect_one(const addrinfo &a, bool reserved)
{
    Fd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (!fd) return Failed{problem_text(errno)};
    if (reserved) bind_reserved_port(fd.get(), a.ai_family);
    if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS)
        return Failed{problem_text(errno)};
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kConnectWait.count()));
    if (ready == 0) return Failed{"no answer within " + std::to_string(kConnectWait.count() / 1000) + " s"};
    int error = 0;
    socklen_t len = sizeof error;
    if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) return Failed{problem_text(error)};
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool fill(std::string &out, char code, const ServerValues &values, std::string &problem)
{
    switch (code) {
    case 'u': out += values.name; return true;
    case 'n': out += values.node; return true;
    case '%': out += '%'; return true;
    case 'p':
        if (values.has_secret) out += values.secret;
        else problem = "%p names the password, but the door has no secret file";
        return values.has_secret;
    }
    problem = "%" + std::string(1, code) + " is no placeholder (%u, %p, %n, %%)";
    return false;
}

}  // namespace

std::string DoorServer::url() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(protocol == Protocol::rlogin ? "rlogin://" : "telnet://") + (v6 ? "[" + host + "]" : host) +
           ":" + std::to_string(port);
}

Result<DoorServer> parse_door_server(std::string_view url)
{
    DoorServer server;
    const Scheme *scheme = nullptr;
    for (const Scheme &s : kSchemes)
        if (url.starts_with(s.prefix)) scheme = &s;
    if (scheme == nullptr) return Failed{"is no rlogin://HOST:PORT or telnet://HOST:PORT"};
    server.protocol = scheme->protocol;
    std::string_view rest = url.substr(scheme->prefix.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return Failed{"names no HOST:PORT"};
    std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
    if (host.starts_with('[') != host.ends_with(']')) return Failed{"has an IPv6 address without both brackets"};
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("/@ []") != std::string_view::npos)
        return Failed{"names no host such as 127.0.0.1, [::1] or games.example.org"};
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
        return Failed{"has no port from 1 to 65535"};
    server.host = std::string(host);
    server.port = static_cast<uint16_t>(value);
    return server;
}

Result<std::string> read_door_secret(const std::string &file)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return Failed{"cannot read the secret " + in_quotes(file) + ": " + problem_text(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Failed{"the secret " + in_quotes(file) + " is not a plain file"};
    if (st.st_uid != ::geteuid())
        return Failed{"the secret " + in_quotes(file) + " belongs to another user than the board's"};
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Failed{"the secret " + in_quotes(file) + " may be read by others (mode " + mode + "; make it 0600)"};
    }
    char buffer[256];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return Failed{"cannot read the secret " + in_quotes(file) + ": " + problem_text(errno)};
    std::string secret(buffer, static_cast<size_t>(n));
    secret = secret.substr(0, secret.find_first_of("\r\n"));
    if (secret.empty()) return Failed{"the secret " + in_quotes(file) + " is empty"};
    return secret;
}

Result<std::string> fill_server_template(std::string_view text, const ServerValues &values)
{
    std::string out, problem;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) return Failed{"ends in a lone %"};
        if (!fill(out, text[++i], values, problem)) return Failed{problem};
    }
    return out;
}

std::string rlogin_hello(const DoorServer &server, const std::string &client, const std::string &user,
                         const std::string &terminal)
{
    const std::string &first = server.server_user_first ? user : client;
    const std::string &second = server.server_user_first ? client : user;
    const std::string term = terminal.find('/') == std::string::npos ? terminal + std::string(kSpeed) : terminal;
    return std::string(1, '\0') + first + '\0' + second + '\0' + term + '\0';
}

Result<Fd> connect_door_server(const DoorServer &server)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(server.port);
    if (const int e = ::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found); e != 0)
        return Failed{"cannot find " + server.url() + ": " + ::gai_strerror(e)};
    std::string why = "no address";
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        auto fd = connect_one(*a, server.protocol == DoorServer::Protocol::rlogin);
        if (fd) {
            ::freeaddrinfo(found);
            return fd;
        }
        why = fd.problem();
    }
    ::freeaddrinfo(found);
    return Failed{"cannot reach " + server.url() + ": " + why};
}

}  // namespace kelmo
