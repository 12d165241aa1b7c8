#include "board/screen_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

ScreenFile::ScreenFile(const std::filesystem::path &file) : path_(file)
{
    // O_NONBLOCK: a FIFO or a device put where a screen file was found must
    // not hold the session up; it is refused as soon as it is open.
    fd_ = Fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_) cannot_read(file, errno);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) cannot_read(file, errno);
    if (!S_ISREG(st.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                file.string() + " is not a regular file");
    // No bigger than the file: a node keeps every page it touched, and most
    // screens are a few KiB.
    size_ = std::clamp<size_t>(static_cast<size_t>(st.st_size), kSmallestPiece, kPiece);
    buffer_ = std::make_unique_for_overwrite<char[]>(size_);
}

std::string_view ScreenFile::next()
{
    while (!ended_) {
        const ssize_t n = ::read(fd_.get(), buffer_.get(), size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) cannot_read(path_, errno);
        std::string_view piece(buffer_.get(), static_cast<size_t>(n));
        if (const size_t mark = piece.find('\x1a'); mark != std::string_view::npos) {
            piece = piece.substr(0, mark);
            ended_ = true;
        }
        ended_ = ended_ || n == 0;
        if (!piece.empty()) return piece;
    }
    return {};
}

std::string screen_file_bytes(const std::filesystem::path &file)
{
    ScreenFile screen(file);
    std::string bytes;
    for (std::string_view piece; !(piece = screen.next()).empty();) bytes += piece;
    return bytes;
}

}  // namespace kelmo
