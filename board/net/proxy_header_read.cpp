#include "board/net/proxy_header_read.h"

#include <sys/socket.h>

#include <cerrno>

namespace kelmo {

bool read_proxy_header(int fd, ProxyHeaderDecoder &header)
{
    char buffer[4096];
    // Peeked, so the caller's own bytes after the header stay in the socket.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    const size_t taken = header.push(std::string_view(buffer, static_cast<size_t>(n)));
    // What was peeked is there to take: this read cannot come up short.
    [[maybe_unused]] const ssize_t dropped = recv(fd, buffer, taken, MSG_DONTWAIT);
    return true;
}

}  // namespace kelmo
