#include "board/net/listening_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kelmo {

Result<Fd> open_listening_socket(const std::string &host, const std::string &port, bool ipv6_only)
{
    const std::string where = "cannot listen on " + host + " port " + port + ": ";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found))
        return Failed{where + gai_strerror(e)};
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> held(found, freeaddrinfo);
    Fd fd(socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Failed{where + std::strerror(errno)};
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set either way: the system's default (bindv6only) is not to be relied on.
    const int v6_only = ipv6_only || host != "::";
    if (found->ai_family == AF_INET6)
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    if (bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || listen(fd.get(), 64) != 0)
        return Failed{where + std::strerror(errno)};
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

}  // namespace kelmo
