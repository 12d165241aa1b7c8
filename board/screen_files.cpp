#include "board/screen_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "board/fd.h"

namespace kelmo {

std::optional<std::filesystem::path> find_screen_file(const std::filesystem::path &dir,
                                                      const std::string &name)
{
    return find_file_nocase(dir, name);
}

namespace {

[[noreturn]] void cannot_read(const std::filesystem::path &file, int err)
{
    throw std::system_error(err, std::generic_category(), file.string());
}

}  // namespace

std::string screen_file_bytes(const std::filesystem::path &file)
{
    // O_NONBLOCK: a FIFO or a device put where a screen file was found must
    // not hold the session up; it is refused as soon as it is open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) cannot_read(file, errno);
    const Fd closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) cannot_read(file, errno);
    if (!S_ISREG(st.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                file.string() + " is not a regular file");
    // Read straight into the string (no buffer on the stack, which would
    // stay a node's own memory), growing it should the file grow meanwhile.
    std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            cannot_read(file, errno);
    }
    bytes.resize(got);
    const size_t end = bytes.find('\x1a');
    if (end != std::string::npos) bytes.resize(end);
    return bytes;
}

}  // namespace kelmo
