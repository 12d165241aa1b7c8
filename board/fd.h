// A descriptor owned (closed when the owner goes), and writing all of a
// buffer to one.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

namespace kelmo {

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes what is held and takes fd.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Writes all of bytes to fd through interruptions.  A descriptor that would
// block is waited on, for at most stall when one is given (a terminal that
// stops taking output must not hold its writer up).  False, errno set
// (ETIMEDOUT for the stall), when fd takes no more.
inline bool write_all(int fd, std::string_view bytes,
                      std::optional<std::chrono::milliseconds> stall = std::nullopt)
{
    const auto deadline = std::chrono::steady_clock::now() + stall.value_or(std::chrono::milliseconds(0));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        if (stall && std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, stall ? 10 : -1);
    }
    return true;
}

}  // namespace kelmo
