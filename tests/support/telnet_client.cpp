#include "tests/support/telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kelmo::test {

TelnetClient::TelnetClient(int port, bool v6)
{
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int connected = -1;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        connected = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    if (connected != 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

TelnetClient TelnetClient::from(const std::string &source, int port, uint16_t source_port)
{
    TelnetClient c;
    c.fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(c.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(source_port);
    inet_pton(AF_INET, source.c_str(), &here.sin_addr);
    sockaddr_in there{};
    there.sin_family = AF_INET;
    there.sin_port = htons(static_cast<uint16_t>(port));
    there.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(c.fd_, reinterpret_cast<sockaddr *>(&here), sizeof here) != 0 ||
        connect(c.fd_, reinterpret_cast<sockaddr *>(&there), sizeof there) != 0)
        throw std::runtime_error("cannot connect from " + source + " to port " + std::to_string(port));
    return c;
}

TelnetClient TelnetClient::adopt(int fd)
{
    TelnetClient c;
    c.fd_ = fd;
    return c;
}

TelnetClient::TelnetClient(TelnetClient &&other) noexcept
    : fd_(other.fd_), closed_(other.closed_), raw_(std::move(other.raw_)),
      packets_(other.packets_)
{
    other.fd_ = -1;
}

TelnetClient::~TelnetClient() { close_now(); }

void TelnetClient::close_now()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    closed_ = true;
}

void TelnetClient::send(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send to host failed");
        done += static_cast<size_t>(n);
    }
}

bool TelnetClient::read_some(std::chrono::milliseconds wait)
{
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    raw_.append(buffer, static_cast<size_t>(n));
    ++packets_;
    return true;
}

bool TelnetClient::wait_for(const std::string &what, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (text().find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!read_some(std::chrono::milliseconds(50))) return text().find(what) != std::string::npos;
    }
    return true;
}

bool TelnetClient::wait_for_raw(const std::string &what, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (raw_.find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!read_some(std::chrono::milliseconds(50))) return raw_.find(what) != std::string::npos;
    }
    return true;
}

bool TelnetClient::wait_closed(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!closed_) {
        if (std::chrono::steady_clock::now() >= end) return false;
        read_some(std::chrono::milliseconds(50));
    }
    return true;
}

std::string TelnetClient::text() const
{
    std::string out;
    for (size_t i = 0; i < raw_.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw_[i]);
        if (c != 0xFF) {
            out += raw_[i];
            continue;
        }
        if (i + 1 >= raw_.size()) break;
        unsigned char verb = static_cast<unsigned char>(raw_[++i]);
        if (verb == 0xFF) out += '\xff';
        else if (verb >= 251) ++i;  // WILL WONT DO DONT and their option
        else if (verb == 250) {    // SB ... IAC SE
            while (i + 1 < raw_.size() && !(raw_[i] == '\xff' && raw_[i + 1] == '\xf0')) ++i;
            ++i;
        }
    }
    return out;
}

std::string iac(int verb, int option)
{
    return std::string{'\xff', static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace kelmo::test
