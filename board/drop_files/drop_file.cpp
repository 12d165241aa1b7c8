#include "board/drop_files/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "board/fd.h"
#include "board/file_names.h"

namespace kelmo {
namespace {

const DropFormat *const kFormats[] = {&kDoor32Sys, &kDoorSys, &kDorinfoDef, &kChainTxt, &kBbsdevDrp};

// The file of path's directory named like path without regard to case.
std::optional<std::string> same_name_any_case(const std::string &path)
{
    const std::filesystem::path wanted(path);
    const std::filesystem::path dir = wanted.has_parent_path() ? wanted.parent_path() : ".";
    auto found = find_file_nocase(dir, wanted.filename().string(), FileKind::any);
    if (!found) return std::nullopt;
    return wanted.has_parent_path() ? found->string() : found->filename().string();
}

// Never blocks: a FIFO or device is opened non-blocking and refused unread.
Fd open_drop_file(std::string &path)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() >= 0 || errno != ENOENT) return fd;
    const std::optional<std::string> other = same_name_any_case(path);
    if (!other) {
        errno = ENOENT;
        return fd;
    }
    path = *other;
    return Fd(::open(path.c_str(), flags));
}

const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unusual kind of file";
}

std::string cannot_read(const std::string &path, int error)
{
    return path + ": cannot read: " + std::strerror(error);
}

std::string too_large(const std::string &path)
{
    return path + ": too large for a drop file (over " + std::to_string(kDropFileMaxBytes) +
           " bytes)";
}

// Reads the whole of a small regular file into bytes; otherwise the
// message refusing it.
Problem read_small_file(const Fd &fd, const std::string &path,
                                           std::string &bytes)
{
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return cannot_read(path, errno);
    if (!S_ISREG(st.st_mode))
        return path + ": not a regular file (" + kind_of(st.st_mode) + ")";
    if (static_cast<std::size_t>(st.st_size) > kDropFileMaxBytes) return too_large(path);
    // One byte more than allowed tells a file that grew since fstat.
    bytes.assign(kDropFileMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot_read(path, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kDropFileMaxBytes) return too_large(path);
    bytes.resize(got);
    return std::nullopt;
}

}  // namespace

std::span<const DropFormat *const> drop_formats() { return kFormats; }

const DropFormat *drop_format_of(std::string_view path)
{
    const std::string file_name = std::filesystem::path(path).filename().string();
    for (const DropFormat *format : kFormats)
        if (format->named(file_name)) return format;
    return nullptr;
}

std::string drop_format_names()
{
    std::string names;
    for (const DropFormat *format : kFormats) {
        if (!names.empty()) names += format == kFormats[std::size(kFormats) - 1] ? " or " : ", ";
        names += format->name;
    }
    return names;
}

DropRead read_drop_file(const std::string &path, const DropFormat *format,
                        std::string *opened_path)
{
    if (format == nullptr) format = drop_format_of(path);
    if (format == nullptr)
        return Failed{path + ": not a drop file name known here (give " + drop_format_names() + ")"};
    std::string opened = path;
    const Fd fd = open_drop_file(opened);
    if (fd.get() < 0) return Failed{cannot_read(opened, errno)};
    std::string bytes;
    if (auto refusal = read_small_file(fd, opened, bytes)) return Failed{*refusal};
    if (opened_path != nullptr) *opened_path = opened;
    return format->parse(bytes, opened);
}

bool is_open_socket(int fd)
{
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace kelmo
