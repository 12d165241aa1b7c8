#include "board/door32.h"

#include "board/fd.h"
#include "board/file_names.h"
#include "board/quoted.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace kelmo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr int kLines = 11;
constexpr long kMaxNumber = INT32_MAX;
constexpr std::size_t kShownBytes = 40;

// Thrown within the parser only; carries the finished message.
struct Refusal {
    std::string message;
};

// The sysop sees enough of a bad value to find it without a screenful.
std::string shown(std::string_view value)
{
    return value.size() > kShownBytes ? in_quotes(value.substr(0, kShownBytes)) + "..." : in_quotes(value);
}

std::string_view trimmed(std::string_view s)
{
    const std::string_view blanks = " \t\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    text = text.substr(0, text.find('\x1a'));
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(trimmed(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

class DropText {
public:
    DropText(std::string_view text, const std::string &name)
        : lines_(split_lines(text)), name_(name)
    {
        const int count = static_cast<int>(lines_.size());
        if (count >= kLines) return;
        const std::string told = count == 1 ? "1 line" : std::to_string(count) + " lines";
        refuse(count + 1, count == 0 ? "missing (the file is empty)"
                                     : "missing (the file has " + told + ")");
    }

    std::string_view line(int n) const { return lines_[n - 1]; }

    [[noreturn]] void refuse(int n, const std::string &what) const
    {
        throw Refusal{name_ + " line " + std::to_string(n) + ": " + what};
    }

    long number(int n, const char *what, long min, long max) const
    {
        const std::string_view text = line(n);
        if (text.empty()) refuse(n, std::string("the ") + what + " is empty");
        long long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc::invalid_argument || end != text.data() + text.size())
            refuse(n, std::string("the ") + what + " " + shown(text) + " is not a number");
        if (ec == std::errc::result_out_of_range || value < min || value > max)
            refuse(n, std::string("the ") + what + " " + shown(text) + " is out of range " +
                          std::to_string(min) + ".." + std::to_string(max));
        return static_cast<long>(value);
    }

private:
    std::vector<std::string_view> lines_;
    std::string name_;
};

int comm_type(const DropText &file)
{
    const std::string_view text = file.line(1);
    int type = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), type);
    const bool whole = ec == std::errc{} && end == text.data() + text.size();
    if (whole && type == 1)
        file.refuse(1, "serial connections are not served; give a telnet (2) or local (0) "
                       "connection");
    if (!whole || (type != 0 && type != 2))
        file.refuse(1, "the comm type " + shown(text) +
                           " is not 0 (local), 1 (serial) or 2 (telnet)");
    return type;
}

int comm_handle(const DropText &file, int type)
{
    if (file.line(2).empty() && type == 0) return -1;
    if (file.line(2).empty())
        file.refuse(2, "the comm handle is empty; a telnet connection needs the caller's "
                       "descriptor number");
    return static_cast<int>(file.number(2, "comm handle", 0, INT_MAX));
}

DropFile parse(const DropText &file)
{
    DropFile d;
    d.comm_type = comm_type(file);
    d.handle = comm_handle(file, d.comm_type);
    d.baud = file.number(3, "baud rate", 0, kMaxNumber);
    d.bbs_name = file.line(4);
    d.user_number = file.number(5, "user record number", 0, kMaxNumber);
    d.real_name = file.line(6);
    d.handle_name = file.line(7);
    d.security_level = file.number(8, "security level", 0, kMaxNumber);
    d.minutes_left = file.number(9, "minutes left", 0, kMaxNumber);
    d.emulation = static_cast<int>(file.number(10, "emulation", 0, 255));
    d.node = static_cast<int>(file.number(11, "node number", 1, 65535));
    return d;
}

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
    return path + ": too large for a drop file (over " + std::to_string(kDoor32MaxBytes) +
           " bytes)";
}

// Reads the whole of a small regular file into bytes; otherwise the
// message refusing it.
std::optional<std::string> read_small_file(const Fd &fd, const std::string &path,
                                           std::string &bytes)
{
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return cannot_read(path, errno);
    if (!S_ISREG(st.st_mode))
        return path + ": not a regular file (" + kind_of(st.st_mode) + ")";
    if (static_cast<std::size_t>(st.st_size) > kDoor32MaxBytes) return too_large(path);
    // One byte more than allowed tells a file that grew since fstat.
    bytes.assign(kDoor32MaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot_read(path, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kDoor32MaxBytes) return too_large(path);
    bytes.resize(got);
    return std::nullopt;
}

}  // namespace

std::variant<DropFile, std::string> parse_door32(std::string_view text, const std::string &name)
{
    try {
        return parse(DropText(text, name));
    } catch (const Refusal &refusal) {
        return refusal.message;
    }
}

std::variant<DropFile, std::string> read_door32(const std::string &path)
{
    std::string opened = path;
    const Fd fd = open_drop_file(opened);
    if (fd.get() < 0) return cannot_read(opened, errno);
    std::string bytes;
    if (auto refusal = read_small_file(fd, opened, bytes)) return *refusal;
    return parse_door32(bytes, opened);
}

bool is_open_socket(int fd)
{
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace kelmo
